; Brick Bloom: break the wall with a bouncing ball, catch the falling blooms for a wider
; paddle, and enter the high-score table that the memory card keeps.
;
; Gamepad 1: Left/Right move the paddle (faster the longer they are held), A or Start
; launches the ball.

        Jump Boot

.include "../include/demo_lib.asm"
.include "../include/demo_state.asm"
.include "../include/demo_scores.asm"

; ---- game state in RAM ------------------------------------------------------------------
.const G_State = 0x1000         ; 0 title, 1 serve, 2 play, 3 game over
.const G_Score = 0x1001
.const G_Lives = 0x1002
.const G_Level = 0x1003
.const G_PaddleX = 0x1004       ; whole pixels, centre
.const G_BallX = 0x1005         ; floats from here to G_Speed
.const G_BallY = 0x1006
.const G_BallVX = 0x1007
.const G_BallVY = 0x1008
.const G_Speed = 0x1009
.const G_BricksLeft = 0x100A
.const G_WideTimer = 0x100B     ; frames of wide paddle left
.const G_BloomOn = 0x100C
.const G_BloomX = 0x100D
.const G_BloomY = 0x100E
.const G_Timer = 0x100F         ; frames spent in the current state
.const G_Frames = 0x1010        ; frames since power on
.const G_Rank = 0x1011          ; rank of the last game in the table, -1 when none
.const G_PadLeft = 0x1012       ; this frame's counters of gamepad 1
.const G_PadRight = 0x1013
.const G_PadA = 0x1014
.const G_PadStart = 0x1015
.const G_Half = 0x1016          ; half the paddle's width
.const G_Banner = 0x1017        ; frames the level banner stays
.const G_SparkNext = 0x1018
.const G_Grid = 0x1100          ; 6 rows of 12 bricks, 1 = standing
.const G_Sparks = 0x1200        ; 8 sparks: x, y, frames left, colour

.const ST_Title = 0
.const ST_Serve = 1
.const ST_Play = 2
.const ST_Over = 3

; ---- playfield ----------------------------------------------------------------------------
.const COLS = 12
.const ROWS = 6
.const BRICK_W = 48
.const BRICK_H = 16
.const GRID_X = 32
.const GRID_Y = 56
.const GRID_RIGHT = GRID_X + COLS * BRICK_W
.const GRID_BOTTOM = GRID_Y + ROWS * BRICK_H
.const WALL_L = 16
.const WALL_R = 624
.const WALL_T = 32
.const PADDLE_Y = 336
.const BALL_R = 4

; ---- texture regions (texture 0, made by make_assets.cpp) ---------------------------------
.const RG_Brick = 100
.const RG_Paddle = 101
.const RG_Ball = 102
.const RG_Glow = 103
.const RG_Bloom = 104
.const RG_Block = 105
.const RG_Heart = 106

.const SND_Bounce = 0
.const SND_Brick = 1
.const SND_Lose = 2
.const SND_Music = 3
.const SND_Bloom = 4
.const MUSIC_LOOP_START = 88200     ; the two-second intro plays once

Regions:
        .word RG_Brick, 0, 32, 47, 47, 0, 0
        .word RG_Paddle, 0, 48, 63, 59, 32, 6
        .word RG_Ball, 64, 48, 71, 55, 4, 4
        .word RG_Glow, 80, 48, 95, 63, 8, 8
        .word RG_Bloom, 96, 48, 111, 63, 8, 8
        .word RG_Block, 112, 48, 119, 55, 0, 0
        .word RG_Heart, 128, 32, 135, 39, 0, 0
RegionsEnd:

RowColours:     ; 0xAABBGGRR, top row first
        .word 0xFF4848FF, 0xFF30A0FF, 0xFF40E0FF, 0xFF60E050, 0xFFF0D040, 0xFFFF60B0

Boot:
        Move R1, Regions
        Move R2, RegionsEnd
        Call DemoDefineRegions
        Call DemoScoresLoad
        Move R1, SND_Music
        Move R2, MUSIC_LOOP_START
        Call DemoLoopSound
        Move R1, 0
        Move R2, SND_Music
        Move R3, 0.35
        Move R4, 1.0
        Call DemoPlaySound
        Move R0, -1
        Move [G_Rank], R0
        Move R0, ST_Title
        Call DemoSetState
        Move R0, 320
        Move [G_PaddleX], R0
        Move R0, 32
        Move [G_Half], R0

MainLoop:
        Call ReadPad
        Move R0, [G_State]
        IntEqual R0, ST_Title
        JumpIfFalse R0, .notTitle
        Call UpdateTitle
        Jump .draw
.notTitle:
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfFalse R0, .playing
        Call UpdateOver
        Jump .draw
.playing:
        Call UpdatePaddle
        Call UpdateBloom
        Move R0, [G_State]
        IntEqual R0, ST_Serve
        JumpIfFalse R0, .ball
        Call UpdateServe
        Jump .draw
.ball:  Call UpdateBall
.draw:  Call Draw
        Call DemoNextFrame
        Jump MainLoop

ReadPad:
        PortOut INP_SelectedGamepad, 0
        PortIn R0, INP_Left
        Move [G_PadLeft], R0
        PortIn R0, INP_Right
        Move [G_PadRight], R0
        PortIn R0, INP_ButtonA
        Move [G_PadA], R0
        PortIn R0, INP_Start
        Move [G_PadStart], R0
        Return

; R0 = 1 when A or Start went down this frame.
Pressed:
        Move R0, [G_PadA]
        IntEqual R0, 1
        Move R1, [G_PadStart]
        IntEqual R1, 1
        BitOr R0, R1
        Return

; ---- title and game over ------------------------------------------------------------------
UpdateTitle:
        Call Pressed
        JumpIfFalse R0, .done
        Call DemoSeedRandom
        Call NewGame
.done:  Return

UpdateOver:
        Move R0, [G_Timer]
        IntLess R0, 60              ; a second before a press counts, so play does not skip it
        JumpIfTrue R0, .done
        Call Pressed
        JumpIfFalse R0, .done
        Move R0, ST_Title
        Call DemoSetState
.done:  Return

NewGame:
        Move R0, 0
        Move [G_Score], R0
        Move [G_Level], R0
        Move [G_WideTimer], R0
        Move [G_BloomOn], R0
        Move R0, -1
        Move [G_Rank], R0
        Move [DEMO_ScoreLast], R0
        Move R0, 3
        Move [G_Lives], R0
        Jump NextLevel

NextLevel:
        Move R0, [G_Level]
        IntAdd R0, 1
        Move [G_Level], R0
        ; speed 3.5 + 0.5 a level, at most 7
        IntToFloat R0
        FloatMul R0, 0.5
        FloatAdd R0, 3.0
        FloatMin R0, 7.0
        Move [G_Speed], R0
        Move R11, COLS * ROWS
        Move R12, 1
        Move R13, G_Grid
        FillString
        Move R0, COLS * ROWS
        Move [G_BricksLeft], R0
        Move R0, 120
        Move [G_Banner], R0
        Move R0, ST_Serve
        Jump DemoSetState

; ---- paddle and ball ----------------------------------------------------------------------
UpdatePaddle:
        ; Wide paddle while the bloom lasts.
        Move R1, 32
        Move R0, [G_WideTimer]
        JumpIfFalse R0, .width
        IntSub R0, 1
        Move [G_WideTimer], R0
        Move R1, 48
.width: Move [G_Half], R1
        ; A held direction speeds up: 3 pixels, plus one for every two frames held, up to 10.
        Move R2, 0
        Move R0, [G_PadLeft]
        IntGreater R0, 0
        JumpIfFalse R0, .right
        Move R0, [G_PadLeft]
        Shift R0, -1
        IntAdd R0, 3
        IntMin R0, 10
        IntSub R2, R0
.right: Move R0, [G_PadRight]
        IntGreater R0, 0
        JumpIfFalse R0, .move
        Move R0, [G_PadRight]
        Shift R0, -1
        IntAdd R0, 3
        IntMin R0, 10
        IntAdd R2, R0
.move:  Move R0, [G_PaddleX]
        IntAdd R0, R2
        Move R2, WALL_L
        IntAdd R2, R1
        IntMax R0, R2
        Move R2, WALL_R
        IntSub R2, R1
        IntMin R0, R2
        Move [G_PaddleX], R0
        Return

UpdateServe:
        ; The ball rides on the paddle until a press launches it.
        Move R0, [G_PaddleX]
        IntToFloat R0
        Move [G_BallX], R0
        Move R0, PADDLE_Y - 6 - BALL_R
        IntToFloat R0
        Move [G_BallY], R0
        Call Pressed
        JumpIfFalse R0, .done
        ; A random angle up to 0.6 radians either side of straight up.
        Call DemoRandomFloat
        FloatSub R0, 0.5
        FloatMul R0, 1.2
        Move R1, R0
        Call SetBallAngle
        Move R0, ST_Play
        Call DemoSetState
.done:  Return

; R1 = angle from straight up (float, radians): the ball flies upwards at the current speed.
SetBallAngle:
        Call DemoSinCos
        Move R2, [G_Speed]
        FloatMul R0, R2
        Move [G_BallVX], R0
        FloatMul R1, R2
        FloatNegate R1
        Move [G_BallVY], R1
        Return

UpdateBall:
        ; Horizontal move, then walls and bricks on the leading edge.
        Move R0, [G_BallX]
        Move R1, [G_BallVX]
        FloatAdd R0, R1
        Move [G_BallX], R0
        FloatLess R0, WALL_L + BALL_R
        JumpIfFalse R0, .notLeft
        Move R0, float(WALL_L + BALL_R)
        Move [G_BallX], R0
        Move R0, [G_BallVX]
        FloatAbs R0
        Move [G_BallVX], R0
        Call BounceSound
        Jump .vertical
.notLeft:
        Move R0, [G_BallX]
        FloatGreater R0, WALL_R - BALL_R
        JumpIfFalse R0, .brickX
        Move R0, float(WALL_R - BALL_R)
        Move [G_BallX], R0
        Move R0, [G_BallVX]
        FloatAbs R0
        FloatNegate R0
        Move [G_BallVX], R0
        Call BounceSound
        Jump .vertical
.brickX:
        Move R1, [G_BallX]
        Move R0, [G_BallVX]
        FloatGreater R0, 0
        Move R2, float(BALL_R)
        JumpIfTrue R0, .edgeX
        FloatNegate R2
.edgeX: FloatAdd R1, R2
        FloatToInt R1
        Move R2, [G_BallY]
        FloatToInt R2
        Call BrickAt
        JumpIfFalse R0, .vertical
        Call HitBrick
        Move R0, [G_BallVX]
        FloatNegate R0
        Move [G_BallVX], R0
        Move R1, [G_BallX]
        FloatAdd R1, R0
        Move [G_BallX], R1
.vertical:
        Move R0, [G_State]          ; the last brick fell: the next level waits for a serve
        IntEqual R0, ST_Play
        JumpIfFalse R0, .done
        Move R0, [G_BallY]
        Move R1, [G_BallVY]
        FloatAdd R0, R1
        Move [G_BallY], R0
        FloatLess R0, WALL_T + BALL_R
        JumpIfFalse R0, .brickY
        Move R0, float(WALL_T + BALL_R)
        Move [G_BallY], R0
        Move R0, [G_BallVY]
        FloatAbs R0
        Move [G_BallVY], R0
        Call BounceSound
        Jump .paddle
.brickY:
        Move R2, [G_BallY]
        Move R0, [G_BallVY]
        FloatGreater R0, 0
        Move R1, float(BALL_R)
        JumpIfTrue R0, .edgeY
        FloatNegate R1
.edgeY: FloatAdd R2, R1
        FloatToInt R2
        Move R1, [G_BallX]
        FloatToInt R1
        Call BrickAt
        JumpIfFalse R0, .paddle
        Call HitBrick
        Move R0, [G_BallVY]
        FloatNegate R0
        Move [G_BallVY], R0
        Move R1, [G_BallY]
        FloatAdd R1, R0
        Move [G_BallY], R1
.paddle:
        Move R0, [G_State]
        IntEqual R0, ST_Play
        JumpIfFalse R0, .done
        ; Only a falling ball that reaches the paddle's top bounces.
        Move R0, [G_BallVY]
        FloatGreater R0, 0
        JumpIfFalse R0, .missed
        Move R0, [G_BallY]
        FloatToInt R0
        Move R1, R0
        IntGreaterOrEqual R0, PADDLE_Y - 6 - BALL_R
        JumpIfFalse R0, .missed
        IntLessOrEqual R1, PADDLE_Y + 6
        JumpIfFalse R1, .missed
        Move R1, [G_BallX]
        Move R2, [G_PaddleX]
        IntToFloat R2
        FloatSub R1, R2             ; offset from the paddle's centre
        Move R2, [G_Half]
        IntAdd R2, BALL_R
        IntToFloat R2
        Move R3, R1
        FloatAbs R3
        FloatGreater R3, R2
        JumpIfTrue R3, .missed
        ; The farther from the centre, the steeper the bounce: up to 1.05 radians.
        FloatDiv R1, R2
        FloatMul R1, 1.05
        Call SetBallAngle
        Move R0, float(PADDLE_Y - 6 - BALL_R)
        Move [G_BallY], R0
        Call BounceSound
        Return
.missed:
        Move R0, [G_BallY]
        FloatGreater R0, 372
        JumpIfFalse R0, .done
        Call LoseBall
.done:  Return

BounceSound:
        Move R1, 1
        Move R2, SND_Bounce
        Move R3, 0.6
        Move R4, 1.0
        Jump DemoPlaySound

; R1 = x, R2 = y (whole pixels) -> R0 = address of the standing brick there, or 0.
BrickAt:
        Move R0, 0
        Move R3, R1
        IntGreaterOrEqual R3, GRID_X
        JumpIfFalse R3, .done
        Move R3, R1
        IntLess R3, GRID_RIGHT
        JumpIfFalse R3, .done
        Move R3, R2
        IntGreaterOrEqual R3, GRID_Y
        JumpIfFalse R3, .done
        Move R3, R2
        IntLess R3, GRID_BOTTOM
        JumpIfFalse R3, .done
        IntSub R1, GRID_X
        IntDiv R1, BRICK_W
        IntSub R2, GRID_Y
        IntDiv R2, BRICK_H
        IntMul R2, COLS
        IntAdd R2, R1
        IntAdd R2, G_Grid
        Move R3, [R2]
        JumpIfFalse R3, .done
        Move R0, R2
.done:  Return

; R0 = address of a standing brick: knock it out, score, sound, spark, maybe a bloom.
HitBrick:
        Push R7
        Push R8
        Move R1, 0
        Move [R0], R1
        IntSub R0, G_Grid
        Move R7, R0
        IntDiv R7, COLS             ; row
        Move R8, R0
        IntMod R8, COLS             ; column
        ; Higher rows are worth more: 10 points for the lowest, 60 for the top.
        Move R0, ROWS
        IntSub R0, R7
        IntMul R0, 10
        Move R1, [G_Score]
        IntAdd R1, R0
        Move [G_Score], R1
        Move R0, [G_BricksLeft]
        IntSub R0, 1
        Move [G_BricksLeft], R0
        ; Higher rows ring higher.
        Move R4, ROWS
        IntSub R4, R7
        IntToFloat R4
        FloatMul R4, 0.12
        FloatAdd R4, 0.8
        Move R1, 2
        Move R2, SND_Brick
        Move R3, 0.7
        Call DemoPlaySound
        ; A spark at the brick's centre, in its row's colour.
        Move R0, [G_SparkNext]
        Move R1, R0
        IntAdd R1, 1
        BitAnd R1, 7
        Move [G_SparkNext], R1
        Shift R0, 2
        IntAdd R0, G_Sparks
        Move R1, R8
        IntMul R1, BRICK_W
        IntAdd R1, GRID_X + BRICK_W / 2
        Move [R0], R1
        Move R2, R7
        IntMul R2, BRICK_H
        IntAdd R2, GRID_Y + BRICK_H / 2
        Move [R0 + 1], R2
        Move R3, 20
        Move [R0 + 2], R3
        Move R3, [R7 + RowColours]
        Move [R0 + 3], R3
        ; One brick in eight drops a bloom, when none is falling.
        Move R3, [G_BloomOn]
        JumpIfTrue R3, .cleared
        Push R1
        Push R2
        Move R1, 8
        Call DemoRandom
        Pop R2
        Pop R1
        JumpIfTrue R0, .cleared
        Move R0, 1
        Move [G_BloomOn], R0
        Move [G_BloomX], R1
        Move [G_BloomY], R2
.cleared:
        Move R0, [G_BricksLeft]
        JumpIfTrue R0, .done
        Call NextLevel
.done:  Pop R8
        Pop R7
        Return

UpdateBloom:
        Move R0, [G_BloomOn]
        JumpIfFalse R0, .done
        Move R0, [G_BloomY]
        IntAdd R0, 2
        Move [G_BloomY], R0
        Move R1, R0
        IntGreater R1, 370
        JumpIfTrue R1, .gone
        ; Caught when it touches the paddle.
        Move R1, R0
        IntGreaterOrEqual R1, PADDLE_Y - 14
        JumpIfFalse R1, .done
        Move R1, R0
        IntLessOrEqual R1, PADDLE_Y + 6
        JumpIfFalse R1, .done
        Move R1, [G_BloomX]
        Move R2, [G_PaddleX]
        IntSub R1, R2
        IntAbs R1
        Move R2, [G_Half]
        IntAdd R2, 8
        IntLessOrEqual R1, R2
        JumpIfFalse R1, .done
        Move R0, 600                ; ten seconds of wide paddle
        Move [G_WideTimer], R0
        Move R0, [G_Score]
        IntAdd R0, 50
        Move [G_Score], R0
        Move R1, 3
        Move R2, SND_Bloom
        Move R3, 0.8
        Move R4, 1.0
        Call DemoPlaySound
.gone:  Move R0, 0
        Move [G_BloomOn], R0
.done:  Return

LoseBall:
        Move R1, 2
        Move R2, SND_Lose
        Move R3, 0.8
        Move R4, 1.0
        Call DemoPlaySound
        Move R0, 0
        Move [G_WideTimer], R0
        Move R0, [G_Lives]
        IntSub R0, 1
        Move [G_Lives], R0
        JumpIfFalse R0, .over
        Move R0, ST_Serve
        Jump DemoSetState
.over:  Move R1, [G_Score]
        Call DemoScoresInsert
        Move [G_Rank], R0
        Move R0, ST_Over
        Jump DemoSetState

; ---- drawing ------------------------------------------------------------------------------
Draw:
        Move R1, 0xFF301810         ; deep blue
        Call DemoBeginFrame
        PortOut GPU_TextureIndex, 0
        Call DrawWalls
        Move R0, [G_State]
        IntEqual R0, ST_Title
        JumpIfTrue R0, DrawTitle
        Call DrawBricks
        Call DrawSparks
        Call DrawBloom
        Call DrawPaddleAndBall
        Call DrawHud
        Move R0, [G_State]
        IntEqual R0, ST_Over
        JumpIfTrue R0, DrawOver
        Move R0, [G_Banner]
        JumpIfFalse R0, .done
        IntSub R0, 1
        Move [G_Banner], R0
        Move R1, TextLevel
        Move R2, 232
        Move R3, 200
        Move R4, 3
        Call DemoDrawText
        Move R1, [G_Level]
        Move R2, 376
        Move R3, 200
        Move R4, 3
        Move R5, 1
        Call DemoDrawNumber
.done:  Return

DrawWalls:
        PortOut GPU_MultiplyColor, 0xFF806050
        PortOut GPU_RegionIndex, RG_Block
        ; Left and right walls: 2 x 42 blocks of 8 pixels, top bar: 80 x 1.
        PortOut GPU_ScaleX, 2.0
        PortOut GPU_ScaleY, 42.0
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, 24
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_DrawX, WALL_R
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_ScaleX, 80.0
        PortOut GPU_ScaleY, 1.0
        PortOut GPU_DrawX, 0
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return

DrawBricks:
        Push R7
        Push R8
        PortOut GPU_RegionIndex, RG_Brick
        Move R7, 0                  ; cell
.cell:  Move R0, [R7 + G_Grid]
        JumpIfFalse R0, .next
        Move R8, R7
        IntDiv R8, COLS
        Move R0, [R8 + RowColours]
        PortOut GPU_MultiplyColor, R0
        Move R0, R8
        IntMul R0, BRICK_H
        IntAdd R0, GRID_Y
        PortOut GPU_DrawY, R0
        Move R0, R7
        IntMod R0, COLS
        IntMul R0, BRICK_W
        IntAdd R0, GRID_X
        PortOut GPU_DrawX, R0
        PortOut GPU_Command, GPU_Draw
.next:  IntAdd R7, 1
        Move R0, R7
        IntLess R0, COLS * ROWS
        JumpIfTrue R0, .cell
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Pop R8
        Pop R7
        Return

; Sparks glow additively and grow as they fade.
DrawSparks:
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_RegionIndex, RG_Glow
        Move R1, G_Sparks
.spark: Move R0, [R1 + 2]
        JumpIfFalse R0, .next
        IntSub R0, 1
        Move [R1 + 2], R0
        ; alpha = frames left * 12, in the colour's top byte
        Move R2, R0
        IntMul R2, 12
        Shift R2, 24
        Move R3, [R1 + 3]
        BitAnd R3, 0x00FFFFFF
        BitOr R3, R2
        PortOut GPU_MultiplyColor, R3
        Move R2, 20
        IntSub R2, R0
        IntToFloat R2
        FloatMul R2, 0.25
        FloatAdd R2, 1.0
        PortOut GPU_ScaleX, R2
        PortOut GPU_ScaleY, R2
        Move R0, [R1]
        PortOut GPU_DrawX, R0
        Move R0, [R1 + 1]
        PortOut GPU_DrawY, R0
        PortOut GPU_Command, GPU_DrawScaled
.next:  IntAdd R1, 4
        Move R0, R1
        IntLess R0, G_Sparks + 32
        JumpIfTrue R0, .spark
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return

DrawBloom:
        Move R0, [G_BloomOn]
        JumpIfFalse R0, .done
        PortOut GPU_RegionIndex, RG_Bloom
        Move R0, [G_BloomX]
        PortOut GPU_DrawX, R0
        Move R0, [G_BloomY]
        PortOut GPU_DrawY, R0
        ; it spins as it falls
        Move R0, [G_Frames]
        IntToFloat R0
        FloatMul R0, 0.1
        PortOut GPU_Angle, R0
        PortOut GPU_Command, GPU_DrawRotated
.done:  Return

DrawPaddleAndBall:
        ; The ball's shadow darkens the background a little below and to the right.
        PortOut GPU_BlendMode, GPU_BlendSubtract
        PortOut GPU_MultiplyColor, 0x80FFFFFF
        PortOut GPU_RegionIndex, RG_Ball
        Move R0, [G_BallX]
        FloatToInt R0
        IntAdd R0, 4
        PortOut GPU_DrawX, R0
        Move R0, [G_BallY]
        FloatToInt R0
        IntAdd R0, 4
        PortOut GPU_DrawY, R0
        PortOut GPU_Command, GPU_Draw
        ; Paddle, stretched while the bloom lasts.
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        PortOut GPU_RegionIndex, RG_Paddle
        Move R0, [G_PaddleX]
        PortOut GPU_DrawX, R0
        PortOut GPU_DrawY, PADDLE_Y
        Move R0, [G_Half]
        IntToFloat R0
        FloatDiv R0, 32.0
        PortOut GPU_ScaleX, R0
        PortOut GPU_ScaleY, 1.0
        PortOut GPU_Command, GPU_DrawScaled
        ; Ball with an additive halo.
        Move R0, [G_BallX]
        FloatToInt R0
        PortOut GPU_DrawX, R0
        Move R0, [G_BallY]
        FloatToInt R0
        PortOut GPU_DrawY, R0
        PortOut GPU_RegionIndex, RG_Ball
        PortOut GPU_Command, GPU_Draw
        PortOut GPU_BlendMode, GPU_BlendAdd
        PortOut GPU_MultiplyColor, 0x60FFC080
        PortOut GPU_RegionIndex, RG_Glow
        PortOut GPU_Command, GPU_Draw
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Return

DrawHud:
        Move R1, TextScore
        Move R2, 16
        Move R3, 4
        Move R4, 2
        Call DemoDrawText
        Move R1, [G_Score]
        Move R2, 112
        Move R3, 4
        Move R4, 2
        Move R5, 6
        Call DemoDrawNumber
        Move R1, TextLevel
        Move R2, 272
        Move R3, 4
        Move R4, 2
        Call DemoDrawText
        Move R1, [G_Level]
        Move R2, 368
        Move R3, 4
        Move R4, 2
        Move R5, 1
        Call DemoDrawNumber
        ; one heart per life left
        PortOut GPU_TextureIndex, 0
        PortOut GPU_RegionIndex, RG_Heart
        PortOut GPU_ScaleX, 2.0
        PortOut GPU_ScaleY, 2.0
        PortOut GPU_DrawY, 4
        Move R1, [G_Lives]
        Move R2, 600
.heart: JumpIfFalse R1, .done
        PortOut GPU_DrawX, R2
        PortOut GPU_Command, GPU_DrawScaled
        IntSub R2, 20
        IntSub R1, 1
        Jump .heart
.done:  Return

DrawTitle:
        Move R1, TextTitle
        Move R3, 48
        Move R4, 4
        Call DemoDrawCentered
        Move R1, [G_Frames]
        Jump DemoDrawTitleScores

DrawOver:
        Move R1, [G_Rank]
        Jump DemoDrawGameOver

TextTitle:  .string "BRICK BLOOM"
TextScore:  .string "SCORE"
TextLevel:  .string "LEVEL"
