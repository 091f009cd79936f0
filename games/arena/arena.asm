; Serpent Arena: one to four snakes share a walled garden. Eat fruit to grow; touching a
; wall or any snake ends your run. Alone you play for length; together the last snake
; left wins the round.
;
; Gamepads 1 to 4: A joins or leaves in the lobby, Start begins, the directions steer.

        Jump Boot

.include "../include/demo_lib.asm"
.include "../include/demo_state.asm"

; ---- game state in RAM ------------------------------------------------------------------
.const G_State = 0x1000         ; 0 lobby, 1 round, 2 round over
.const G_Timer = 0x1001         ; frames in the current state
.const G_Frames = 0x1002
.const G_Countdown = 0x1003     ; frames until the snakes move again
.const G_Alive = 0x1004         ; snakes still moving
.const G_Winner = 0x1005        ; player who won the last round, -1 for none
.const G_Joined = 0x1006        ; players in the game
.const G_Round = 0x1007
.const G_Players = 0x1100       ; 4 x 16 words, see P_ below
.const G_Fruit = 0x1200         ; 3 fruit cells
.const G_Grid = 0x1800          ; 40 x 21 cells: 0 free, 1 to 4 a snake, 9 fruit
.const G_Bodies = 0x2000        ; 4 rings of 1024 cells, tail to head

.const P_Joined = 0
.const P_Alive = 1
.const P_Dir = 2                ; 0 up, 1 right, 2 down, 3 left
.const P_Next = 3               ; direction for the next step
.const P_Head = 4               ; ring positions
.const P_Tail = 5
.const P_Grow = 6               ; cells still to grow
.const P_Fruit = 7              ; fruit eaten this round
.const P_Wins = 8
.const P_Connected = 9
.const P_Target = 10            ; cell of the next step, -1 outside
.const P_Dying = 11
.const P_WORDS = 16

.const ST_Lobby = 0
.const ST_Round = 1
.const ST_Over = 2

.const COLS = 40
.const ROWS = 21
.const CELLS = COLS * ROWS
.const CELL = 16
.const FIELD_Y = 24
.const FRUITS = 3
.const FRUIT_MARK = 9

.const RG_Body = 100
.const RG_Head = 101
.const RG_Fruit = 102
.const RG_Glow = 103
.const RG_Floor = 104
.const RG_Block = 105

.const SND_Eat = 0
.const SND_Crash = 1
.const SND_Music = 2
.const SND_Join = 3
.const SND_Win = 4
.const MUSIC_LOOP_START = 88200     ; the two-second intro plays once
.const CH_Music = 0
.const CH_Eat = 1
.const CH_Crash = 2
.const CH_Event = 3

Regions:
        .word RG_Body, 0, 32, 15, 47, 8, 8
        .word RG_Head, 16, 32, 31, 47, 8, 8
        .word RG_Fruit, 32, 32, 47, 47, 8, 8
        .word RG_Glow, 48, 32, 79, 63, 16, 16
        .word RG_Floor, 0, 128, 639, 463, 0, 0
        .word RG_Block, 80, 32, 87, 39, 0, 0
RegionsEnd:

Colours:        ; 0xAABBGGRR for players 1 to 4
        .word 0xFF50E060, 0xFF5070FF, 0xFFFFA050, 0xFF40E0F0
Spawns:         ; column, row, direction
        .word 4, 4, 1, 35, 16, 3, 35, 4, 2, 4, 16, 0
StepX:  .word 0, 1, 0, -1
StepY:  .word -1, 0, 1, 0
Angles: .float 0, 1.5707964, 3.1415927, 4.712389

Boot:
        Move R1, Regions
        Move R2, RegionsEnd
        Call DemoDefineRegions
        Move R1, SND_Music
        Move R2, MUSIC_LOOP_START
        Call DemoLoopSound
        Move R1, CH_Music
        Move R2, SND_Music
        Move R3, 0.3
        Move R4, 1.0
        Call DemoPlaySound
        Move R0, -1
        Move [G_Winner], R0
        Move R0, ST_Lobby
        Call DemoSetState

MainLoop:
        Call ReadConnections
        Move R0, [G_State]
        IntEqual R0, ST_Round
        JumpIfFalse R0, .notRound
        Call UpdateRound
        Jump .draw
.notRound:
        Move R0, [G_State]
        IntEqual R0, ST_Lobby
        JumpIfFalse R0, .over
        Call UpdateLobby
        Jump .draw
.over:  Call UpdateOver
.draw:  Call Draw
        Call DemoNextFrame
        Jump MainLoop

; R1 = player -> R8 = the player's record.
PlayerRecord:
        Move R8, R1
        IntMul R8, P_WORDS
        IntAdd R8, G_Players
        Return

; A pad that goes away takes its player out of the lobby.
ReadConnections:
        Move R1, 0
.pad:   PortOut INP_SelectedGamepad, R1
        PortIn R0, INP_Connected
        Move R2, R1
        IntMul R2, P_WORDS
        IntAdd R2, G_Players
        Move [R2 + P_Connected], R0
        JumpIfTrue R0, .next
        Move R3, [G_State]
        IntEqual R3, ST_Lobby
        JumpIfFalse R3, .next
        Move [R2 + P_Joined], R0
.next:  IntAdd R1, 1
        Move R0, R1
        IntLess R0, 4
        JumpIfTrue R0, .pad
        Return

; ---- lobby ----------------------------------------------------------------------------------
UpdateLobby:
        Push R7
        Push R8
        Move R7, 0
.pad:   Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Connected]
        JumpIfFalse R0, .next
        PortOut INP_SelectedGamepad, R7
        ; A joins or leaves.
        PortIn R0, INP_ButtonA
        IntEqual R0, 1
        JumpIfFalse R0, .start
        Move R0, [R8 + P_Joined]
        BoolNot R0
        Move [R8 + P_Joined], R0
        Move R1, CH_Event
        Move R2, SND_Join
        Move R3, 0.6
        Move R4, 1.0
        JumpIfTrue R0, .chirp
        Move R4, 0.75               ; leaving sounds lower
.chirp: Call DemoPlaySound
        PortOut INP_SelectedGamepad, R7
.start: ; Start begins the game; a lone player who has not joined is taken in.
        PortIn R0, INP_Start
        IntEqual R0, 1
        JumpIfFalse R0, .next
        Move R0, 1
        Move [R8 + P_Joined], R0
        Call DemoSeedRandom
        Call NewRound
        Jump .done
.next:  IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .pad
.done:  Pop R8
        Pop R7
        Return

UpdateOver:
        Move R0, [G_Timer]
        IntLess R0, 90
        JumpIfTrue R0, .done
        Move R1, 0
.pad:   PortOut INP_SelectedGamepad, R1
        PortIn R0, INP_Start
        IntEqual R0, 1
        PortIn R2, INP_ButtonA
        IntEqual R2, 1
        BitOr R0, R2
        JumpIfTrue R0, .lobby
        IntAdd R1, 1
        Move R0, R1
        IntLess R0, 4
        JumpIfTrue R0, .pad
        ; Back to the lobby by itself after ten seconds.
        Move R0, [G_Timer]
        IntLess R0, 600
        JumpIfTrue R0, .done
.lobby: Move R0, ST_Lobby
        Jump DemoSetState
.done:  Return

; ---- a round --------------------------------------------------------------------------------
NewRound:
        Push R7
        Push R8
        Move R11, CELLS
        Move R12, 0
        Move R13, G_Grid
        FillString
        Move R0, 0
        Move [G_Alive], R0
        Move [G_Joined], R0
        Move R0, -1
        Move [G_Winner], R0
        Move R0, [G_Round]
        IntAdd R0, 1
        Move [G_Round], R0
        Move R7, 0
.player:
        Move R1, R7
        Call PlayerRecord
        Move R0, 0
        Move [R8 + P_Alive], R0
        Move [R8 + P_Fruit], R0
        Move R0, [R8 + P_Joined]
        JumpIfFalse R0, .next
        Move R0, [G_Joined]
        IntAdd R0, 1
        Move [G_Joined], R0
        Move [G_Alive], R0
        Move R0, 1
        Move [R8 + P_Alive], R0
        ; One cell at the spawn point, three more to grow.
        Move R1, R7
        IntMul R1, 3
        Move R2, [R1 + Spawns + 1]
        IntMul R2, COLS
        Move R3, [R1 + Spawns]
        IntAdd R2, R3
        Move R3, [R1 + Spawns + 2]
        Move [R8 + P_Dir], R3
        Move [R8 + P_Next], R3
        Move R0, 0
        Move [R8 + P_Head], R0
        Move [R8 + P_Tail], R0
        Move R0, 3
        Move [R8 + P_Grow], R0
        Move R0, R7
        Shift R0, 10
        IntAdd R0, G_Bodies
        Move [R0], R2
        Move R0, R7
        IntAdd R0, 1
        Move [R2 + G_Grid], R0
.next:  IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .player
        Move R7, 0
.fruit: Move R1, R7
        Call PlaceFruit
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, FRUITS
        JumpIfTrue R0, .fruit
        Move R0, 30                 ; half a second to get ready
        Move [G_Countdown], R0
        Move R0, ST_Round
        Call DemoSetState
        Pop R8
        Pop R7
        Return

; R1 = fruit number: puts it on a random free cell.
PlaceFruit:
        Push R7
        Move R7, R1
.try:   Move R1, CELLS
        Call DemoRandom
        Move R1, [R0 + G_Grid]
        JumpIfTrue R1, .try
        Move R1, FRUIT_MARK
        Move [R0 + G_Grid], R1
        Move [R7 + G_Fruit], R0
        Pop R7
        Return

UpdateRound:
        Push R7
        Push R8
        ; Steering: the newest press of a direction that does not reverse the snake.
        Move R7, 0
.steer: Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .nextSteer
        PortOut INP_SelectedGamepad, R7
        Move R2, [R8 + P_Dir]
        IntAdd R2, 2
        BitAnd R2, 3                ; the way back
        PortIn R0, INP_Up
        Move R1, 0
        Call .turn
        PortIn R0, INP_Right
        Move R1, 1
        Call .turn
        PortIn R0, INP_Down
        Move R1, 2
        Call .turn
        PortIn R0, INP_Left
        Move R1, 3
        Call .turn
.nextSteer:
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .steer
        ; The snakes move once every few frames, faster as the round goes on:
        ; every 8 frames at first, one less every 10 seconds, down to every 4.
        Move R0, [G_Countdown]
        IntSub R0, 1
        Move [G_Countdown], R0
        JumpIfTrue R0, .done
        Move R0, [G_Timer]
        IntDiv R0, 600
        Move R1, 8
        IntSub R1, R0
        IntMax R1, 4
        Move [G_Countdown], R1
        Call Step
        Call CheckRoundOver
.done:  Pop R8
        Pop R7
        Return
.turn:  ; R0 = counter, R1 = direction, R2 = the way back, R8 = record
        IntEqual R0, 1
        JumpIfFalse R0, .keep
        IntEqual R2, R1
        JumpIfTrue R2, .back
        Move [R8 + P_Next], R1
.back:  Move R2, [R8 + P_Dir]
        IntAdd R2, 2
        BitAnd R2, 3
.keep:  Return

; Moves every snake one cell: all heads are worked out first, tails move, then every head is
; judged against the field and the other heads, so no snake has the advantage of going first.
Step:
        Push R7
        Push R8
        Push R9
        Move R7, 0
.target:
        Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .nextTarget
        Move R0, 0
        Move [R8 + P_Dying], R0
        Move R3, [R8 + P_Next]
        Move [R8 + P_Dir], R3
        Call HeadCell
        Move R1, R0
        IntMod R1, COLS
        Move R2, R0
        IntDiv R2, COLS
        Move R0, [R3 + StepX]
        IntAdd R1, R0
        Move R0, [R3 + StepY]
        IntAdd R2, R0
        Move R0, -1
        Move R4, R1
        IntLess R4, 0
        JumpIfTrue R4, .store
        Move R4, R1
        IntGreaterOrEqual R4, COLS
        JumpIfTrue R4, .store
        Move R4, R2
        IntLess R4, 0
        JumpIfTrue R4, .store
        Move R4, R2
        IntGreaterOrEqual R4, ROWS
        JumpIfTrue R4, .store
        Move R0, R2
        IntMul R0, COLS
        IntAdd R0, R1
.store: Move [R8 + P_Target], R0
.nextTarget:
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .target
        ; Tails follow, unless the snake is still growing.
        Move R7, 0
.tail:  Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .nextTail
        Move R0, [R8 + P_Grow]
        JumpIfFalse R0, .shrink
        IntSub R0, 1
        Move [R8 + P_Grow], R0
        Jump .nextTail
.shrink:
        Move R0, [R8 + P_Tail]
        Move R1, R0
        IntAdd R1, 1
        BitAnd R1, 1023
        Move [R8 + P_Tail], R1
        Move R1, R7
        Shift R1, 10
        IntAdd R0, R1
        Move R0, [R0 + G_Bodies]
        Move R1, 0
        Move [R0 + G_Grid], R1
.nextTail:
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .tail
        ; Judge: walls, bodies, and two heads meeting on one cell.
        Move R7, 0
.judge: Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .nextJudge
        Move R2, [R8 + P_Target]
        Move R0, R2
        IntLess R0, 0
        JumpIfTrue R0, .dies
        Move R0, [R2 + G_Grid]
        Move R1, R0
        IntGreater R1, 0
        IntLessOrEqual R0, 4
        BitAnd R0, R1
        JumpIfTrue R0, .dies
        Move R9, 0
.other: Move R0, R9
        IntEqual R0, R7
        JumpIfTrue R0, .nextOther
        Move R0, R9
        IntMul R0, P_WORDS
        IntAdd R0, G_Players
        Move R1, [R0 + P_Alive]
        JumpIfFalse R1, .nextOther
        Move R1, [R0 + P_Target]
        IntEqual R1, R2
        JumpIfTrue R1, .dies
.nextOther:
        IntAdd R9, 1
        Move R0, R9
        IntLess R0, 4
        JumpIfTrue R0, .other
        Jump .nextJudge
.dies:  Move R0, 1
        Move [R8 + P_Dying], R0
.nextJudge:
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .judge
        ; Move the survivors' heads; the others crash.
        Move R7, 0
.apply: Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .nextApply
        Move R0, [R8 + P_Dying]
        JumpIfFalse R0, .advance
        Call Crash
        Jump .nextApply
.advance:
        Move R9, [R8 + P_Target]
        Move R0, [R9 + G_Grid]
        IntEqual R0, FRUIT_MARK
        JumpIfFalse R0, .occupy
        Call Eat
.occupy:
        Move R0, R7
        IntAdd R0, 1
        Move [R9 + G_Grid], R0
        Move R0, [R8 + P_Head]
        IntAdd R0, 1
        BitAnd R0, 1023
        Move [R8 + P_Head], R0
        Move R1, R7
        Shift R1, 10
        IntAdd R0, R1
        Move [R0 + G_Bodies], R9
.nextApply:
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .apply
        Pop R9
        Pop R8
        Pop R7
        Return

; R7 = player, R8 = record -> R0 = the cell of the snake's head.
HeadCell:
        Move R0, R7
        Shift R0, 10
        Move R1, [R8 + P_Head]
        IntAdd R0, R1
        Move R0, [R0 + G_Bodies]
        Return

; R7 = player, R8 = record, R9 = the fruit's cell: grow, count, and plant a new fruit.
Eat:
        Move R0, [R8 + P_Grow]
        IntAdd R0, 2
        Move [R8 + P_Grow], R0
        Move R0, [R8 + P_Fruit]
        IntAdd R0, 1
        Move [R8 + P_Fruit], R0
        ; The longer the snake, the higher its bite.
        IntToFloat R0
        FloatMul R0, 0.04
        FloatAdd R0, 0.9
        FloatMin R0, 2.0
        Move R4, R0
        Move R1, CH_Eat
        Move R2, SND_Eat
        Move R3, 0.6
        Call DemoPlaySound
        ; The new fruit must not land on the cell being entered.
        Move R0, R7
        IntAdd R0, 1
        Move [R9 + G_Grid], R0
        Move R1, 0
.which: Move R0, [R1 + G_Fruit]
        IntEqual R0, R9
        JumpIfTrue R0, .found
        IntAdd R1, 1
        Move R0, R1
        IntLess R0, FRUITS
        JumpIfTrue R0, .which
        Return
.found: Jump PlaceFruit

; R7 = player, R8 = record: the snake stops and leaves the field.
Crash:
        Move R0, 0
        Move [R8 + P_Alive], R0
        Move R0, [G_Alive]
        IntSub R0, 1
        Move [G_Alive], R0
        Move R1, [R8 + P_Tail]
.cell:  Move R0, R7
        Shift R0, 10
        IntAdd R0, R1
        Move R0, [R0 + G_Bodies]
        Move R2, 0
        Move [R0 + G_Grid], R2
        Move R0, [R8 + P_Head]
        IntEqual R0, R1
        JumpIfTrue R0, .gone
        IntAdd R1, 1
        BitAnd R1, 1023
        Jump .cell
.gone:  Move R1, CH_Crash
        Move R2, SND_Crash
        Move R3, 0.8
        Move R4, 1.0
        Jump DemoPlaySound

; Alone, the round ends when the snake crashes; together, when one snake or none is left.
CheckRoundOver:
        Move R0, [G_Alive]
        JumpIfFalse R0, .over
        Move R1, [G_Joined]
        IntGreater R1, 1
        JumpIfFalse R1, .done
        IntGreater R0, 1
        JumpIfTrue R0, .done
        ; The one still moving wins.
        Move R1, 0
.find:  Move R2, R1
        IntMul R2, P_WORDS
        IntAdd R2, G_Players
        Move R0, [R2 + P_Alive]
        JumpIfTrue R0, .winner
        IntAdd R1, 1
        Jump .find
.winner:
        Move [G_Winner], R1
        Move R0, [R2 + P_Wins]
        IntAdd R0, 1
        Move [R2 + P_Wins], R0
        Move R1, CH_Event
        Move R2, SND_Win
        Move R3, 0.7
        Move R4, 1.0
        Call DemoPlaySound
.over:  Move R0, ST_Over
        Jump DemoSetState
.done:  Return

; ---- drawing ------------------------------------------------------------------------------
Draw:
        Move R1, 0xFF102010
        Call DemoBeginFrame
        PortOut GPU_TextureIndex, 0
        PortOut GPU_RegionIndex, RG_Floor
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, FIELD_Y
        PortOut GPU_Command, GPU_Draw
        Move R0, [G_State]
        IntEqual R0, ST_Lobby
        JumpIfTrue R0, DrawLobby
        Call DrawFruit
        Call DrawSnakes
        Call DrawScores
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfTrue R0, DrawOver
        Return

; Fruit pulses in size over a soft additive glow.
DrawFruit:
        Push R7
        Move R1, [G_Frames]
        IntToFloat R1
        FloatMul R1, 0.15
        Call DemoSinCos
        FloatMul R0, 0.15
        FloatAdd R0, 1.0
        PortOut GPU_ScaleX, R0
        PortOut GPU_ScaleY, R0
        Move R7, 0
.fruit: Move R0, [R7 + G_Fruit]
        Call CellPosition
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_MultiplyColor, 0x604080FF
        PortOut GPU_RegionIndex, RG_Glow
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        PortOut GPU_RegionIndex, RG_Fruit
        PortOut GPU_Command, GPU_DrawScaled
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, FRUITS
        JumpIfTrue R0, .fruit
        Pop R7
        Return

; Bodies tinted in the player's colour, heads turned the way they go.
DrawSnakes:
        Push R7
        Push R8
        Push R9
        Move R7, 0
.snake: Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Alive]
        JumpIfFalse R0, .next
        Move R0, [R7 + Colours]
        PortOut GPU_MultiplyColor, R0
        PortOut GPU_RegionIndex, RG_Body
        Move R9, [R8 + P_Tail]
.cell:  Move R0, [R8 + P_Head]
        IntEqual R0, R9
        JumpIfTrue R0, .head
        Move R0, R7
        Shift R0, 10
        IntAdd R0, R9
        Move R0, [R0 + G_Bodies]
        Call CellPosition
        PortOut GPU_Command, GPU_Draw
        IntAdd R9, 1
        BitAnd R9, 1023
        Jump .cell
.head:  Call HeadCell
        Call CellPosition
        Move R0, [R8 + P_Dir]
        Move R0, [R0 + Angles]
        PortOut GPU_Angle, R0
        PortOut GPU_RegionIndex, RG_Head
        PortOut GPU_Command, GPU_DrawRotated
.next:  IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .snake
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Pop R9
        Pop R8
        Pop R7
        Return

; R0 = cell: the drawing position becomes its centre.
CellPosition:
        Move R1, R0
        IntMod R1, COLS
        IntMul R1, CELL
        IntAdd R1, CELL / 2
        PortOut GPU_DrawX, R1
        IntDiv R0, COLS
        IntMul R0, CELL
        IntAdd R0, FIELD_Y + CELL / 2
        PortOut GPU_DrawY, R0
        Return

; Top bar: each player in the game, in their colour: fruit eaten and rounds won.
DrawScores:
        Push R7
        Push R8
        Move R7, 0
.player:
        Move R1, R7
        Call PlayerRecord
        Move R0, [R8 + P_Joined]
        JumpIfFalse R0, .next
        Move R0, [R7 + Colours]
        PortOut GPU_MultiplyColor, R0
        Move R2, R7
        IntMul R2, 160
        IntAdd R2, 4
        Move R3, 4
        Call DrawPlayerName
        Move R1, [R8 + P_Fruit]
        Move R2, R7
        IntMul R2, 160
        IntAdd R2, 44
        Move R3, 4
        Move R4, 2
        Move R5, 2
        Call DemoDrawNumber
        Move R1, TextWins
        Move R2, R7
        IntMul R2, 160
        IntAdd R2, 96
        Move R3, 4
        Move R4, 2
        Call DemoDrawText
        Move R1, [R8 + P_Wins]
        Move R2, R7
        IntMul R2, 160
        IntAdd R2, 112
        Move R3, 4
        Move R4, 2
        Move R5, 1
        Call DemoDrawNumber
.next:  IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .player
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Pop R8
        Pop R7
        Return

; R7 = player, R2 = x, R3 = y: "P1" to "P4" at scale 2.
DrawPlayerName:
        Move R0, 'P'
        Move [DEMO_Scratch + 0x20], R0
        Move R0, R7
        IntAdd R0, '1'
        Move [DEMO_Scratch + 0x21], R0
        Move R0, 0
        Move [DEMO_Scratch + 0x22], R0
        Move R1, DEMO_Scratch + 0x20
        Move R4, 2
        Jump DemoDrawText

DrawLobby:
        Push R7
        Push R8
        Move R1, TextTitle
        Move R3, 48
        Move R4, 4
        Call DemoDrawCentered
        Move R1, TextHelp
        Move R3, 104
        Move R4, 2
        Call DemoDrawCentered
        ; One line a player: P1 READY / PRESS A / NO GAMEPAD, and rounds won.
        Move R7, 0
.slot:  Move R1, R7
        Call PlayerRecord
        Move R0, [R7 + Colours]
        PortOut GPU_MultiplyColor, R0
        PortOut GPU_RegionIndex, RG_Head
        PortOut GPU_DrawX, 168
        Move R0, R7
        IntMul R0, 32
        IntAdd R0, 158
        PortOut GPU_DrawY, R0
        PortOut GPU_Angle, 1.5707964
        PortOut GPU_Command, GPU_DrawRotated
        Move R2, 192
        Move R3, R7
        IntMul R3, 32
        IntAdd R3, 150
        Call DrawPlayerName
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Move R1, TextNoPad
        Move R0, [R8 + P_Connected]
        JumpIfFalse R0, .say
        Move R1, TextPressA
        Move R0, [R8 + P_Joined]
        JumpIfFalse R0, .say
        Move R1, TextReady
.say:   Move R2, 240
        Move R3, R7
        IntMul R3, 32
        IntAdd R3, 150
        Move R4, 2
        Call DemoDrawText
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, 4
        JumpIfTrue R0, .slot
        Move R0, [G_Frames]
        BitAnd R0, 16
        JumpIfTrue R0, .done
        Move R1, TextStart
        Move R3, 300
        Move R4, 2
        Call DemoDrawCentered
.done:  Pop R8
        Pop R7
        Return

DrawOver:
        Move R0, [G_Joined]
        IntGreater R0, 1
        JumpIfFalse R0, .alone
        Move R0, [G_Winner]
        IntLess R0, 0
        JumpIfTrue R0, .draw
        ; "P1 WINS!" with the winner's number, in the winner's colour.
        Move R11, TextWinnerEnd - TextWinner
        Move R12, TextWinner
        Move R13, DEMO_Scratch + 0x20
        CopyString
        Move R1, [G_Winner]
        Move R0, [R1 + Colours]
        PortOut GPU_MultiplyColor, R0
        IntAdd R1, '1'
        Move [DEMO_Scratch + 0x21], R1
        Move R1, DEMO_Scratch + 0x20
        Move R3, 140
        Move R4, 4
        Call DemoDrawCentered
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return
.draw:  Move R1, TextDraw
        Move R3, 140
        Move R4, 4
        Jump DemoDrawCentered
.alone: Move R1, TextOver
        Move R3, 140
        Move R4, 4
        Jump DemoDrawCentered

TextWinner: .string "P? WINS!"
TextWinnerEnd:
TextTitle:  .string "SERPENT ARENA"
TextHelp:   .string "A: JOIN   START: PLAY"
TextNoPad:  .string "NO GAMEPAD"
TextPressA: .string "PRESS A"
TextReady:  .string "READY!"
TextStart:  .string "PRESS START"
TextWins:   .string "W"
TextDraw:   .string "NO WINNER"
TextOver:   .string "GAME OVER"
