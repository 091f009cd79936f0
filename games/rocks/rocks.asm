; Rock Drift: steer a little ship through a field of tumbling rocks, shoot them to pieces,
; and keep your best scores on the memory card.
;
; Gamepad 1: Left/Right turn, Up or A thrust, B or X fire (hold for a stream), Start begins.

        Jump Boot

.include "../include/demo_lib.asm"
.include "../include/demo_state.asm"
.include "../include/demo_scores.asm"

; ---- game state in RAM ------------------------------------------------------------------
.const G_State = 0x1000         ; 0 title, 1 play, 2 game over
.const G_Score = 0x1001
.const G_Lives = 0x1002
.const G_Wave = 0x1003
.const G_Timer = 0x1004         ; frames in the current state
.const G_Frames = 0x1005
.const G_ShipX = 0x1006         ; floats: position, velocity, heading (0 = up, clockwise)
.const G_ShipY = 0x1007
.const G_ShipVX = 0x1008
.const G_ShipVY = 0x1009
.const G_ShipAngle = 0x100A
.const G_ShipAlive = 0x100B
.const G_Shield = 0x100C        ; frames the ship cannot be hit
.const G_Respawn = 0x100D       ; frames until a lost ship returns
.const G_Thrust = 0x100E        ; 1 while thrusting
.const G_Flash = 0x100F         ; frames of red flash left
.const G_PadLeft = 0x1010       ; this frame's counters of gamepad 1
.const G_PadRight = 0x1011
.const G_PadUp = 0x1012
.const G_PadA = 0x1013
.const G_PadB = 0x1014
.const G_PadX = 0x1015
.const G_PadStart = 0x1016
.const G_RocksLeft = 0x1017
.const G_Rank = 0x1018
.const G_SparkNext = 0x1019
.const G_Volume = 0x101A        ; engine volume (float), eased towards its target
.const G_Bullets = 0x1100       ; 8 x: frames left, x, y, vx, vy
.const G_Rocks = 0x1200         ; 24 x: size (0 none, 1 to 3), x, y, vx, vy, angle, spin, shape
.const G_Sparks = 0x1400        ; 32 x: frames left, x, y, vx, vy

.const BULLETS = 8
.const BULLET_WORDS = 5
.const ROCKS = 24
.const ROCK_WORDS = 8
.const SPARKS = 32
.const SPARK_WORDS = 5

.const ST_Title = 0
.const ST_Play = 1
.const ST_Over = 2

.const RG_Ship = 100
.const RG_Flame = 101
.const RG_Bullet = 102
.const RG_RockA = 103
.const RG_RockB = 104
.const RG_Glow = 105
.const RG_Block = 106
.const RG_Sky = 107
.const RG_Life = 108

.const SND_Shot = 0
.const SND_Boom = 1
.const SND_Engine = 2
.const SND_Crash = 3
.const ENGINE_LOOP_START = 2205     ; after the engine's first 50 ms
.const CH_Engine = 0
.const CH_Shot = 1
.const CH_Boom = 2
.const CH_Crash = 3

Regions:
        .word RG_Ship, 0, 32, 23, 55, 12, 12
        .word RG_Flame, 24, 32, 31, 47, 4, 0
        .word RG_Bullet, 32, 32, 39, 39, 4, 4
        .word RG_RockA, 64, 32, 127, 95, 32, 32
        .word RG_RockB, 128, 32, 191, 95, 32, 32
        .word RG_Glow, 40, 32, 55, 47, 8, 8
        .word RG_Block, 56, 32, 63, 39, 0, 0
        .word RG_Sky, 0, 100, 639, 459, 0, 0
        .word RG_Life, 192, 32, 203, 43, 6, 6
RegionsEnd:

RockScale:  .float 0, 0.34, 0.64, 1.0      ; by size
RockRadius: .float 0, 10, 20, 30
RockPoints: .word 0, 100, 50, 20

Boot:
        Move R1, Regions
        Move R2, RegionsEnd
        Call DemoDefineRegions
        Call DemoScoresLoad
        ; The engine hums all the time; thrust turns its volume up and speed raises its pitch.
        Move R1, SND_Engine
        Move R2, ENGINE_LOOP_START
        Call DemoLoopSound
        Move R1, CH_Engine
        Move R2, SND_Engine
        Move R3, 0.0
        Move R4, 1.0
        Call DemoPlaySound
        Move R0, -1
        Move [G_Rank], R0
        Move R0, ST_Title
        Call DemoSetState
        Call ResetShip
        Move R0, 0
        Move [G_ShipAlive], R0
        Move R0, 4                  ; a drifting field behind the title
        Move [G_Wave], R0
        Call SpawnWave

MainLoop:
        Call ReadPad
        Move R0, [G_State]
        IntEqual R0, ST_Play
        JumpIfFalse R0, .menus
        Call UpdateShip
        Call UpdateBullets
        Jump .world
.menus: Call UpdateMenus
.world: Call UpdateRocks
        Call UpdateSparks
        Call UpdateEngine
        Call Draw
        Call DemoNextFrame
        Jump MainLoop

ReadPad:
        PortOut INP_SelectedGamepad, 0
        PortIn R0, INP_Left
        Move [G_PadLeft], R0
        PortIn R0, INP_Right
        Move [G_PadRight], R0
        PortIn R0, INP_Up
        Move [G_PadUp], R0
        PortIn R0, INP_ButtonA
        Move [G_PadA], R0
        PortIn R0, INP_ButtonB
        Move [G_PadB], R0
        PortIn R0, INP_ButtonX
        Move [G_PadX], R0
        PortIn R0, INP_Start
        Move [G_PadStart], R0
        Return

; ---- title and game over ------------------------------------------------------------------
UpdateMenus:
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfFalse R0, .ready
        Move R0, [G_Timer]
        IntLess R0, 60
        JumpIfTrue R0, .done
.ready: Move R0, [G_PadStart]
        IntEqual R0, 1
        Move R1, [G_PadA]
        IntEqual R1, 1
        BitOr R0, R1
        JumpIfFalse R0, .done
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfFalse R0, .start
        Move R0, ST_Title
        Jump DemoSetState
.start: Call DemoSeedRandom
        Jump NewGame
.done:  Return

NewGame:
        Move R0, 0
        Move [G_Score], R0
        Move [G_Wave], R0
        Move R0, -1
        Move [G_Rank], R0
        Move [DEMO_ScoreLast], R0
        Move R0, 3
        Move [G_Lives], R0
        ; Clear the title's rocks and start the first wave.
        Move R11, ROCKS * ROCK_WORDS
        Move R12, 0
        Move R13, G_Rocks
        FillString
        Move R11, BULLETS * BULLET_WORDS
        Move R13, G_Bullets
        FillString
        Call ResetShip
        Move R0, ST_Play
        Call DemoSetState
        Jump NextWave

NextWave:
        Move R0, [G_Wave]
        IntAdd R0, 1
        Move [G_Wave], R0
        Jump SpawnWave

; Big rocks, 3 plus the wave number (at most 8), away from the ship.
SpawnWave:
        Push R7
        Move R7, [G_Wave]
        IntAdd R7, 2
        IntMin R7, 8
.rock:  Move R1, 640
        Call DemoRandom
        Move R2, R0
        Move R1, 360
        Call DemoRandom
        Move R3, R0
        ; Rocks keep to the left and right thirds, where the ship is not.
        Move R0, R2
        IntSub R0, 320
        IntAbs R0
        IntLess R0, 140
        JumpIfFalse R0, .place
        IntAdd R2, 320
        IntMod R2, 640
.place: IntToFloat R2
        IntToFloat R3
        Move R1, 3
        Call SpawnRock
        IntSub R7, 1
        JumpIfTrue R7, .rock
        Pop R7
        Return

ResetShip:
        Move R0, 320.0
        Move [G_ShipX], R0
        Move R0, 180.0
        Move [G_ShipY], R0
        Move R0, 0.0
        Move [G_ShipVX], R0
        Move [G_ShipVY], R0
        Move [G_ShipAngle], R0
        Move R0, 1
        Move [G_ShipAlive], R0
        Move R0, 120
        Move [G_Shield], R0
        Return

; ---- ship and bullets ---------------------------------------------------------------------
UpdateShip:
        Move R0, [G_Flash]
        JumpIfFalse R0, .flashDone
        IntSub R0, 1
        Move [G_Flash], R0
.flashDone:
        Move R0, 0
        Move [G_Thrust], R0
        Move R0, [G_ShipAlive]
        JumpIfTrue R0, .alive
        ; Waiting to come back, or out of ships.
        Move R0, [G_Respawn]
        IntSub R0, 1
        Move [G_Respawn], R0
        JumpIfTrue R0, .done
        Move R0, [G_Lives]
        JumpIfFalse R0, .over
        Jump ResetShip
.over:  Move R1, [G_Score]
        Call DemoScoresInsert
        Move [G_Rank], R0
        Move R0, ST_Over
        Jump DemoSetState
.alive: Move R0, [G_Shield]
        JumpIfFalse R0, .turn
        IntSub R0, 1
        Move [G_Shield], R0
.turn:  Move R1, [G_ShipAngle]
        Move R0, [G_PadLeft]
        IntGreater R0, 0
        JumpIfFalse R0, .right
        FloatSub R1, 0.07
.right: Move R0, [G_PadRight]
        IntGreater R0, 0
        JumpIfFalse R0, .turned
        FloatAdd R1, 0.07
.turned:
        Move [G_ShipAngle], R1
        ; Thrust along the heading: forward is (sin a, -cos a).
        Move R0, [G_PadUp]
        IntGreater R0, 0
        Move R2, [G_PadA]
        IntGreater R2, 0
        BitOr R0, R2
        JumpIfFalse R0, .drift
        Move [G_Thrust], R0
        Call DemoSinCos
        FloatMul R0, 0.12
        FloatMul R1, -0.12
        Move R2, [G_ShipVX]
        FloatAdd R2, R0
        Move [G_ShipVX], R2
        Move R2, [G_ShipVY]
        FloatAdd R2, R1
        Move [G_ShipVY], R2
.drift: ; A little drag keeps the speed in hand.
        Move R0, [G_ShipVX]
        FloatMul R0, 0.99
        Move [G_ShipVX], R0
        Move R1, [G_ShipX]
        FloatAdd R1, R0
        Move [G_ShipX], R1
        Move R0, [G_ShipVY]
        FloatMul R0, 0.99
        Move [G_ShipVY], R0
        Move R1, [G_ShipY]
        FloatAdd R1, R0
        Move [G_ShipY], R1
        Move R1, G_ShipX
        Call Wrap
        ; Fire on a press, and every 10 frames while held.
        Move R0, [G_PadB]
        Move R1, [G_PadX]
        IntMax R0, R1
        Move R1, R0
        IntGreater R1, 0
        JumpIfFalse R1, .done
        IntMod R0, 10
        IntEqual R0, 1
        JumpIfFalse R0, .done
        Call Fire
.done:  Return

Fire:
        Move R2, G_Bullets
.slot:  Move R0, [R2]
        JumpIfFalse R0, .found
        IntAdd R2, BULLET_WORDS
        Move R0, R2
        IntLess R0, G_Bullets + BULLETS * BULLET_WORDS
        JumpIfTrue R0, .slot
        Return                      ; all eight are flying
.found: Move R0, 55
        Move [R2], R0
        Move R1, [G_ShipAngle]
        Call DemoSinCos
        ; From the ship's nose, at 7 pixels a frame plus the ship's own speed.
        Move R3, R0
        FloatMul R3, 12.0
        Move R4, [G_ShipX]
        FloatAdd R4, R3
        Move [R2 + 1], R4
        Move R3, R1
        FloatMul R3, -12.0
        Move R4, [G_ShipY]
        FloatAdd R4, R3
        Move [R2 + 2], R4
        FloatMul R0, 7.0
        Move R3, [G_ShipVX]
        FloatAdd R0, R3
        Move [R2 + 3], R0
        FloatMul R1, -7.0
        Move R3, [G_ShipVY]
        FloatAdd R1, R3
        Move [R2 + 4], R1
        ; Each shot a slightly different pitch.
        Call DemoRandomFloat
        FloatMul R0, 0.3
        FloatAdd R0, 0.85
        Move R4, R0
        Move R1, CH_Shot
        Move R2, SND_Shot
        Move R3, 0.5
        Jump DemoPlaySound

UpdateBullets:
        Push R7
        Move R7, G_Bullets
.bullet:
        Move R0, [R7]
        JumpIfFalse R0, .next
        IntSub R0, 1
        Move [R7], R0
        Move R1, R7
        Call Drift
        IntAdd R1, 1
        Call Wrap
        Move R1, R7
        IntAdd R1, 1
        Move R2, 0
        Call HitRock
        JumpIfFalse R0, .next
        Move R0, 0
        Move [R7], R0
.next:  IntAdd R7, BULLET_WORDS
        Move R0, R7
        IntLess R0, G_Bullets + BULLETS * BULLET_WORDS
        JumpIfTrue R0, .bullet
        Pop R7
        Return

; R1 = a bullet, rock or spark: its x, y (words 1, 2) move on by its vx, vy (words 3, 4),
; all floats. Changes R0 and R2.
Drift:
        Move R0, [R1 + 1]
        Move R2, [R1 + 3]
        FloatAdd R0, R2
        Move [R1 + 1], R0
        Move R0, [R1 + 2]
        Move R2, [R1 + 4]
        FloatAdd R0, R2
        Move [R1 + 2], R0
        Return

; R1 = address of an x, y pair (floats): what leaves one edge comes back at the other.
Wrap:
        Move R0, [R1]
        Move R2, R0
        FloatLess R2, 0
        JumpIfFalse R2, .xHigh
        FloatAdd R0, 640.0
.xHigh: Move R2, R0
        FloatGreaterOrEqual R2, 640
        JumpIfFalse R2, .xDone
        FloatSub R0, 640.0
.xDone: Move [R1], R0
        Move R0, [R1 + 1]
        Move R2, R0
        FloatLess R2, 0
        JumpIfFalse R2, .yHigh
        FloatAdd R0, 360.0
.yHigh: Move R2, R0
        FloatGreaterOrEqual R2, 360
        JumpIfFalse R2, .yDone
        FloatSub R0, 360.0
.yDone: Move [R1 + 1], R0
        Return

; ---- rocks --------------------------------------------------------------------------------
; R1 = size (1 to 3), R2 = x, R3 = y (floats). Smaller rocks fly faster. Nothing happens when
; all slots are taken.
SpawnRock:
        Push R7
        Push R8
        Move R7, G_Rocks
.slot:  Move R0, [R7]
        JumpIfFalse R0, .found
        IntAdd R7, ROCK_WORDS
        Move R0, R7
        IntLess R0, G_Rocks + ROCKS * ROCK_WORDS
        JumpIfTrue R0, .slot
        Jump .done
.found: Move [R7], R1
        Move [R7 + 1], R2
        Move [R7 + 2], R3
        ; speed = (4 - size) * 0.45 + up to 0.8, in a random direction
        Move R8, 4
        IntSub R8, R1
        IntToFloat R8
        FloatMul R8, 0.45
        Call DemoRandomFloat
        FloatMul R0, 0.8
        FloatAdd R8, R0
        Call DemoRandomFloat
        FloatMul R0, 6.2831855
        Move R1, R0
        Call DemoSinCos
        FloatMul R0, R8
        Move [R7 + 3], R0
        FloatMul R1, R8
        Move [R7 + 4], R1
        Call DemoRandomFloat
        FloatMul R0, 6.2831855
        Move [R7 + 5], R0
        Call DemoRandomFloat
        FloatSub R0, 0.5
        FloatMul R0, 0.08
        Move [R7 + 6], R0
        Move R1, 2
        Call DemoRandom
        Move [R7 + 7], R0
.done:  Pop R8
        Pop R7
        Return

UpdateRocks:
        Push R7
        Move R7, G_Rocks
        Move R0, 0
        Move [G_RocksLeft], R0
.rock:  Move R0, [R7]
        JumpIfFalse R0, .next
        Move R0, [G_RocksLeft]
        IntAdd R0, 1
        Move [G_RocksLeft], R0
        Move R1, R7
        Call Drift
        Move R0, [R7 + 5]
        Move R1, [R7 + 6]
        FloatAdd R0, R1
        Move [R7 + 5], R0
        Move R1, R7
        IntAdd R1, 1
        Call Wrap
        Call ShipCrash
.next:  IntAdd R7, ROCK_WORDS
        Move R0, R7
        IntLess R0, G_Rocks + ROCKS * ROCK_WORDS
        JumpIfTrue R0, .rock
        Pop R7
        ; A cleared field brings the next, bigger wave.
        Move R0, [G_State]
        IntEqual R0, ST_Play
        JumpIfFalse R0, .done
        Move R0, [G_RocksLeft]
        JumpIfTrue R0, .done
        Jump NextWave
.done:  Return

; R7 = a rock: destroys the ship when it touches it.
ShipCrash:
        Move R0, [G_State]
        IntEqual R0, ST_Play
        JumpIfFalse R0, .done
        Move R0, [G_ShipAlive]
        JumpIfFalse R0, .done
        Move R0, [G_Shield]
        JumpIfTrue R0, .done
        Move R1, G_ShipX
        Move R2, R7
        IntAdd R2, 1
        Move R3, [R7]
        Move R3, [R3 + RockRadius]
        FloatAdd R3, 8.0
        Call Near
        JumpIfFalse R0, .done
        Move R0, 0
        Move [G_ShipAlive], R0
        Move R0, 90
        Move [G_Respawn], R0
        Move R0, 20
        Move [G_Flash], R0
        Move R0, [G_Lives]
        IntSub R0, 1
        Move [G_Lives], R0
        Move R1, G_ShipX
        Move R2, 24
        Call Burst
        Move R1, CH_Crash
        Move R2, SND_Crash
        Move R3, 0.9
        Move R4, 1.0
        Jump DemoPlaySound
.done:  Return

; R1 = address of a point (x, y floats), R2 = extra radius (float) -> R0 = 1 when the point
; was inside a rock, which then breaks.
HitRock:
        Push R7
        Push R8
        Push R9
        Move R8, R1
        Move R9, R2
        Move R7, G_Rocks
.rock:  Move R0, [R7]
        JumpIfFalse R0, .next
        Move R1, R8
        Move R2, R7
        IntAdd R2, 1
        Move R3, [R7]
        Move R3, [R3 + RockRadius]
        FloatAdd R3, R9
        Call Near
        JumpIfTrue R0, .hit
.next:  IntAdd R7, ROCK_WORDS
        Move R0, R7
        IntLess R0, G_Rocks + ROCKS * ROCK_WORDS
        JumpIfTrue R0, .rock
        Move R0, 0
        Jump .done
.hit:   Call BreakRock
        Move R0, 1
.done:  Pop R9
        Pop R8
        Pop R7
        Return

; R7 = a rock: scores it, splits it in two smaller ones (the smallest just vanish).
BreakRock:
        Push R8
        Move R8, [R7]
        Move R0, 0
        Move [R7], R0
        Move R0, [R8 + RockPoints]
        Move R1, [G_Score]
        IntAdd R1, R0
        Move [G_Score], R1
        Move R1, R7
        IntAdd R1, 1
        Move R2, 10
        Call Burst
        ; Bigger rocks boom lower.
        Move R4, R8
        IntToFloat R4
        FloatMul R4, -0.3
        FloatAdd R4, 1.6
        Move R1, CH_Boom
        Move R2, SND_Boom
        Move R3, 0.8
        Call DemoPlaySound
        IntSub R8, 1
        JumpIfFalse R8, .done
        Move R1, R8
        Move R2, [R7 + 1]
        Move R3, [R7 + 2]
        Call SpawnRock
        Move R1, R8
        Move R2, [R7 + 1]
        Move R3, [R7 + 2]
        Call SpawnRock
.done:  Pop R8
        Return

; R1 = address of point A, R2 = address of point B (x, y floats), R3 = distance (float)
; -> R0 = 1 when A and B are closer than that.
Near:
        Move R0, [R1]
        Move R4, [R2]
        FloatSub R0, R4
        FloatMul R0, R0
        Move R4, [R1 + 1]
        Move R5, [R2 + 1]
        FloatSub R4, R5
        FloatMul R4, R4
        FloatAdd R0, R4
        FloatMul R3, R3
        FloatLess R0, R3
        Return

; ---- sparks, engine -----------------------------------------------------------------------
; R1 = address of a point (x, y floats), R2 = number of sparks flying out of it.
Burst:
        Push R7
        Push R8
        Push R9
        Move R8, R1
        Move R9, R2
.spark: Move R7, [G_SparkNext]
        Move R0, R7
        IntAdd R0, 1
        IntMod R0, SPARKS
        Move [G_SparkNext], R0
        IntMul R7, SPARK_WORDS
        IntAdd R7, G_Sparks
        Move R1, 20
        Call DemoRandom
        IntAdd R0, 25
        Move [R7], R0
        Move R0, [R8]
        Move [R7 + 1], R0
        Move R0, [R8 + 1]
        Move [R7 + 2], R0
        Call DemoRandomFloat
        FloatMul R0, 6.2831855
        Move R1, R0
        Call DemoSinCos
        Push R0
        Push R1
        Call DemoRandomFloat
        FloatMul R0, 2.5
        FloatAdd R0, 0.5
        Pop R1
        Pop R2
        FloatMul R2, R0
        FloatMul R1, R0
        Move [R7 + 3], R2
        Move [R7 + 4], R1
        IntSub R9, 1
        JumpIfTrue R9, .spark
        Pop R9
        Pop R8
        Pop R7
        Return

UpdateSparks:
        Move R1, G_Sparks
.spark: Move R0, [R1]
        JumpIfFalse R0, .next
        IntSub R0, 1
        Move [R1], R0
        Call Drift
.next:  IntAdd R1, SPARK_WORDS
        Move R0, R1
        IntLess R0, G_Sparks + SPARKS * SPARK_WORDS
        JumpIfTrue R0, .spark
        Return

; The hum eases towards 0.45 while thrusting and to silence otherwise; its pitch follows
; the ship's speed.
UpdateEngine:
        Move R0, 0.0
        Move R1, [G_Thrust]
        JumpIfFalse R1, .target
        Move R0, 0.45
.target:
        Move R1, [G_Volume]
        FloatSub R0, R1
        FloatMul R0, 0.15
        FloatAdd R1, R0
        Move [G_Volume], R1
        PortOut SPU_ChannelIndex, CH_Engine
        PortOut SPU_ChannelVolume, R1
        Move R0, [G_ShipVX]
        FloatMul R0, R0
        Move R1, [G_ShipVY]
        FloatMul R1, R1
        FloatAdd R0, R1
        FloatMin R0, 16.0
        FloatMul R0, 0.05
        FloatAdd R0, 0.8
        PortOut SPU_ChannelSpeed, R0
        Return

; ---- drawing ------------------------------------------------------------------------------
Draw:
        Move R1, 0xFF000000
        Call DemoBeginFrame
        PortOut GPU_TextureIndex, 0
        PortOut GPU_RegionIndex, RG_Sky
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, 0
        PortOut GPU_Command, GPU_Draw
        Call DrawRocks
        Move R0, [G_State]
        IntEqual R0, ST_Title
        JumpIfTrue R0, DrawTitle
        Call DrawShip
        Call DrawBullets
        Call DrawSparks
        Call DrawFlash
        Call DrawHud
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfFalse R0, .done
        Move R1, [G_Rank]
        Jump DemoDrawGameOver
.done:  Return

DrawRocks:
        Move R1, G_Rocks
.rock:  Move R0, [R1]
        JumpIfFalse R0, .next
        Move R2, [R0 + RockScale]
        PortOut GPU_ScaleX, R2
        PortOut GPU_ScaleY, R2
        Move R0, [R1 + 7]
        IntAdd R0, RG_RockA
        PortOut GPU_RegionIndex, R0
        Move R0, [R1 + 1]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [R1 + 2]
        FloatToInt R0
        PortOut GPU_DrawY, R0
        Move R0, [R1 + 5]
        PortOut GPU_Angle, R0
        PortOut GPU_Command, GPU_DrawScaledRotated
.next:  IntAdd R1, ROCK_WORDS
        Move R0, R1
        IntLess R0, G_Rocks + ROCKS * ROCK_WORDS
        JumpIfTrue R0, .rock
        Return

DrawShip:
        Move R0, [G_ShipAlive]
        JumpIfFalse R0, .done
        ; It blinks while shielded.
        Move R0, [G_Shield]
        BitAnd R0, 4
        JumpIfTrue R0, .done
        Move R0, [G_ShipX]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [G_ShipY]
        FloatToInt R0
        PortOut GPU_DrawY, R0
        Move R0, [G_ShipAngle]
        PortOut GPU_Angle, R0
        ; The flame glows behind the ship, flickering in length.
        Move R0, [G_Thrust]
        JumpIfFalse R0, .hull
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_RegionIndex, RG_Flame
        PortOut GPU_ScaleX, 1.0
        Call DemoRandomFloat
        FloatMul R0, 0.6
        FloatAdd R0, 0.7
        PortOut GPU_ScaleY, R0
        ; The flame's hotspot is its top; move the drawing point to the ship's tail.
        Move R1, [G_ShipAngle]
        Call DemoSinCos
        FloatMul R0, -9.0
        Move R2, [G_ShipX]
        FloatAdd R2, R0
        FloatToInt R2
        PortOut GPU_DrawX, R2
        FloatMul R1, 9.0
        Move R2, [G_ShipY]
        FloatAdd R2, R1
        FloatToInt R2
        PortOut GPU_DrawY, R2
        PortOut GPU_Command, GPU_DrawScaledRotated
        PortOut GPU_BlendMode, GPU_BlendAlpha
        Move R0, [G_ShipX]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [G_ShipY]
        FloatToInt R0
        PortOut GPU_DrawY, R0
.hull:  PortOut GPU_RegionIndex, RG_Ship
        PortOut GPU_Command, GPU_DrawRotated
.done:  Return

DrawBullets:
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_MultiplyColor, 0xFF80FFFF
        PortOut GPU_RegionIndex, RG_Bullet
        Move R1, G_Bullets
.bullet:
        Move R0, [R1]
        JumpIfFalse R0, .next
        Move R0, [R1 + 1]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [R1 + 2]
        FloatToInt R0
        PortOut GPU_DrawY, R0
        PortOut GPU_Command, GPU_Draw
.next:  IntAdd R1, BULLET_WORDS
        Move R0, R1
        IntLess R0, G_Bullets + BULLETS * BULLET_WORDS
        JumpIfTrue R0, .bullet
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return

; Sparks add orange light that fades with the frames they have left.
DrawSparks:
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_RegionIndex, RG_Glow
        Move R1, G_Sparks
.spark: Move R0, [R1]
        JumpIfFalse R0, .next
        IntMul R0, 6
        IntMin R0, 255
        Shift R0, 24
        BitOr R0, 0x0040A0FF
        PortOut GPU_MultiplyColor, R0
        Move R0, [R1 + 1]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [R1 + 2]
        FloatToInt R0
        PortOut GPU_DrawY, R0
        PortOut GPU_Command, GPU_Draw
.next:  IntAdd R1, SPARK_WORDS
        Move R0, R1
        IntLess R0, G_Sparks + SPARKS * SPARK_WORDS
        JumpIfTrue R0, .spark
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return

; A lost ship tints the whole screen red for a moment.
DrawFlash:
        Move R0, [G_Flash]
        JumpIfFalse R0, .done
        IntMul R0, 6
        Shift R0, 24
        BitOr R0, 0x002020FF
        PortOut GPU_MultiplyColor, R0
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_RegionIndex, RG_Block
        PortOut GPU_ScaleX, 80.0
        PortOut GPU_ScaleY, 45.0
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, 0
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
.done:  Return

DrawHud:
        ; The score bar darkens the sky beneath it, so the text stands out.
        PortOut GPU_BlendMode, GPU_BlendSubtract
        PortOut GPU_MultiplyColor, 0xFF707070
        PortOut GPU_RegionIndex, RG_Block
        PortOut GPU_ScaleX, 80.0
        PortOut GPU_ScaleY, 3.0
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, 0
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Move R1, TextScore
        Move R2, 8
        Move R3, 4
        Move R4, 2
        Call DemoDrawText
        Move R1, [G_Score]
        Move R2, 104
        Move R3, 4
        Move R4, 2
        Move R5, 6
        Call DemoDrawNumber
        Move R1, TextWave
        Move R2, 280
        Move R3, 4
        Move R4, 2
        Call DemoDrawText
        Move R1, [G_Wave]
        Move R2, 360
        Move R3, 4
        Move R4, 2
        Move R5, 1
        Call DemoDrawNumber
        PortOut GPU_TextureIndex, 0
        PortOut GPU_RegionIndex, RG_Life
        PortOut GPU_DrawY, 12
        Move R1, [G_Lives]
        Move R2, 622
.life:  JumpIfFalse R1, .done
        PortOut GPU_DrawX, R2
        PortOut GPU_Command, GPU_Draw
        IntSub R2, 18
        IntSub R1, 1
        Jump .life
.done:  Return

DrawTitle:
        Move R1, TextTitle
        Move R3, 40
        Move R4, 5
        Call DemoDrawCentered
        Move R1, [G_Frames]
        Jump DemoDrawTitleScores

TextTitle:  .string "ROCK DRIFT"
TextScore:  .string "SCORE"
TextWave:   .string "WAVE"
