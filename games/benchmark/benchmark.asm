; Pixon32 benchmark: a loop that never waits, so it uses every cycle of every frame, mixing
; integer, float, memory, stack and branch instructions. Once per frame it shows how many
; iterations the previous frame completed.
;
; Fixed RAM words:
;   0x100  iterations completed (wraps around)
;   0x101  a checksum of the work done
;   0x102  iterations completed in the previous frame
;   0x103  frames seen

.const BM_Iterations = 0x100
.const BM_Checksum = 0x101
.const BM_LastFrame = 0x102
.const BM_Frames = 0x103
.const BM_Table = 0x1000            ; 256 words the loop reads and writes

Start:
        Jump Setup

.include "../include/text.asm"

Setup:
        PortOut GPU_TextureIndex, 0
        Call TextSetup
        Move R1, 12345              ; integer state
        Move R2, 1.0                ; float state
        Move R3, 0                  ; iterations
        Move R8, 0                  ; iterations when the frame began
        PortIn R9, TIM_FrameCounter ; the frame being run
        Call DrawStatus

Loop:
        ; integer: a linear congruential step, folded to a table index
        IntMul R1, 1103515245
        IntAdd R1, 12345
        Move R4, R1
        Shift R4, -16
        BitXor R4, R1
        BitAnd R4, 0xFF
        ; memory: read, change and write back a table word
        Move R5, [R4 + BM_Table]
        IntAdd R5, R1
        Move [R4 + BM_Table], R5
        ; float: a decaying sum
        Move R6, R4
        IntToFloat R6
        FloatMul R6, 0.001
        FloatAdd R2, R6
        FloatMul R2, 0.999
        ; stack: a call that folds the index into the checksum
        Push R4
        Call Mix
        Pop R4
        ; branch: odd and even indexes take different paths
        Move R7, R4
        BitAnd R7, 1
        JumpIfFalse R7, .even
        IntSub R1, R4
        Jump .counted
.even:  IntAdd R1, R4
.counted:
        IntAdd R3, 1
        Move [BM_Iterations], R3
        PortIn R7, TIM_FrameCounter
        Move R10, R7
        IntEqual R10, R9
        JumpIfTrue R10, Loop
        Move R9, R7                 ; a new frame: report the one that ended
        Move R10, R3
        IntSub R10, R8
        Move [BM_LastFrame], R10
        Move R8, R3
        Move R10, [BM_Frames]
        IntAdd R10, 1
        Move [BM_Frames], R10
        Call DrawStatus
        Jump Loop

; checksum = rotate-left-by-one(checksum xor R4)
Mix:
        Push R5
        Push R6
        Move R5, [BM_Checksum]
        BitXor R5, R4
        Move R6, R5
        Shift R6, -31
        Shift R5, 1
        BitOr R5, R6
        Move [BM_Checksum], R5
        Pop R6
        Pop R5
        Return

DrawStatus:
        Push R4
        Push R5
        Push R6
        Push R7
        PortOut GPU_ClearColor, 0xFF302010
        PortOut GPU_Command, GPU_Clear
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Move R4, TextTitle
        Move R6, 80
        Move R7, 2
        Call DrawTextCentered
        PortOut GPU_MultiplyColor, 0xFFD0D0D0
        Move R4, TextRate
        Move R5, 184
        Move R6, 170
        Call DrawText
        Move R4, [BM_LastFrame]
        Call DrawDecimal
        Move R4, TextFrames
        Move R5, 184
        Move R6, 194
        Call DrawText
        Move R4, [BM_Frames]
        Call DrawDecimal
        Pop R7
        Pop R6
        Pop R5
        Pop R4
        Return

TextTitle:  .string "Pixon32 benchmark"
TextRate:   .string "Iterations last frame: "
TextFrames: .string "Frames: "
