; Pixon32 CPU self-test.
;
; Runs every instruction and every Move mode on chosen operands, edge values included (NaN,
; signed zeros, infinities, overflow, shifts by 0, 32 and negative counts, string
; instructions with counts 0, 1 and N), and compares each result with the value it must have.
; Faulting operands are left out: a fault hands the machine to the BIOS for good.
;
; Results, in fixed RAM words that a test harness reads:
;   0x100  1 once every check has run
;   0x101  checks passed
;   0x102  checks failed
;   0x103  number (from 1) of the first failing check, 0 when none failed
;   0x104  address of the name of that check's case (a .string in the cartridge)
;   0x105  the value that check found
;   0x106  the value it wanted
; The screen then shows PASS, or FAIL with the first failing check; the program ends with Halt,
; the one instruction it can only run last.
;
; A case is `Call Case` followed by its name as a .string, then checks: the found value goes
; in R1, the wanted one in R2, then `Call Expect` (same bits), `Call ExpectNaN` (R1 is any
; NaN) or `Call ExpectClose` (floats within 1e-6, for sin, acos, atan2 and log, whose last
; bit may differ between maths libraries). The checking routines change only R10.

.const ST_Done = 0x100
.const ST_Passed = 0x101
.const ST_Failed = 0x102
.const ST_FirstFailed = 0x103
.const ST_FailedName = 0x104
.const ST_FailedGot = 0x105
.const ST_FailedWanted = 0x106
.const ST_Checks = 0x107
.const ST_CaseName = 0x108
.const S = 0x200                    ; scratch memory for the Move and string cases

.const NaN = 0x7FC00000
.const Inf = 0x7F800000
.const NegInf = 0xFF800000
.const NegZero = 0x80000000
.const IntMinimum = 0x80000000
.const IntMaximum = 0x7FFFFFFF

Start:
        Jump TestChecker

.include "../include/text.asm"

; ---- the checker ---------------------------------------------------------------------------

; Names the checks that follow after the name that follows the call.
Case:
        Pop R10                     ; the name's address
        Move [ST_CaseName], R10
        Push R9
.scan:  Move R9, [R10]
        IntAdd R10, 1
        JumpIfTrue R9, .scan
        Pop R9
        Jump R10                    ; on past the name

Expect:
        Move R10, R1
        IntEqual R10, R2
        Jump Record

ExpectNaN:
        Move R10, R1
        BitAnd R10, 0x7FFFFFFF
        IntGreater R10, Inf
        Push R2
        Move R2, NaN
        Call Record
        Pop R2
        Return

ExpectClose:
        Move R10, R1
        FloatSub R10, R2
        FloatAbs R10
        FloatLessOrEqual R10, 0.000001
        Jump Record

; Counts one check: passed when R10 is not 0. The first failure keeps its details.
Record:
        Push R9
        Move R9, [ST_Checks]
        IntAdd R9, 1
        Move [ST_Checks], R9
        JumpIfFalse R10, .failed
        Move R9, [ST_Passed]
        IntAdd R9, 1
        Move [ST_Passed], R9
        Pop R9
        Return
.failed:
        Move R9, [ST_Failed]
        IntAdd R9, 1
        Move [ST_Failed], R9
        Move R9, [ST_FirstFailed]
        JumpIfTrue R9, .known
        Move R9, [ST_Checks]
        Move [ST_FirstFailed], R9
        Move R9, [ST_CaseName]
        Move [ST_FailedName], R9
        Move [ST_FailedGot], R1
        Move [ST_FailedWanted], R2
.known: Pop R9
        Return

; The checker must see a difference before its verdicts mean anything.
TestChecker:
        Call Case
        .string "the checker notices a difference"
        Move R1, 1
        Move R2, 2
        Call Expect
        Move R3, [ST_Failed]
        Move R4, [ST_FailedGot]
        Move R5, 0
        Move [ST_Passed], R5
        Move [ST_Failed], R5
        Move [ST_FirstFailed], R5
        Move [ST_FailedName], R5
        Move [ST_FailedGot], R5
        Move [ST_FailedWanted], R5
        Move [ST_Checks], R5
        Move R1, R3
        Move R2, 1
        Call Expect
        Move R1, R4
        Call Expect

; ---- Wait first: the cycle counts below need the start of a frame ----------------------------

TestWait:
        Call Case
        .string "Wait"
        PortIn R3, TIM_FrameCounter
        Wait
        PortIn R4, TIM_CycleCounter
        PortIn R1, TIM_FrameCounter
        IntSub R1, R3
        Move R2, 1
        Call Expect                 ; the next frame
        Move R1, R4
        Call Expect                 ; its first cycle

; ---- Move --------------------------------------------------------------------------------

TestMove:
        Call Case
        .string "Move mode 0 (immediate)"
        Move R1, 0x12345678
        Move R2, 0x12340000
        BitOr R2, 0x5678
        Call Expect
        Move R5, 0xCAFEF00D
        .word 0x4C200000            ; Move R1 mode 0 without an immediate: the last one fetched
        Move R2, 0xCAFEF00D
        Call Expect

        Call Case
        .string "Move mode 1 (register)"
        Move R3, 0xA5A5A5A5
        Move R1, R3
        Move R2, 0xA5A5A5A5
        Call Expect
        Move R14, R3
        Move R1, R14
        Call Expect

        Call Case
        .string "Move modes 2 and 5 (fixed address)"
        Move R3, 0x11111111
        Move [S], R3
        Move R1, [S]
        Move R2, 0x11111111
        Call Expect
        Move R1, [0xC0000000 + S]   ; address bits 30 and 31 are ignored
        Call Expect
        Move R1, [RomWord]
        Move R2, 0xFEEDFACE
        Call Expect

        Call Case
        .string "Move modes 3 and 6 (register address)"
        Move R4, S + 1
        Move R3, 0x22222222
        Move [R4], R3
        Move R1, [R4]
        Move R2, 0x22222222
        Call Expect
        Move R1, [S + 1]
        Call Expect
        Move R4, RomWord
        Move R1, [R4]
        Move R2, 0xFEEDFACE
        Call Expect

        Call Case
        .string "Move modes 4 and 7 (register plus offset)"
        Move R4, S + 1
        Move R3, 0x33333333
        Move [R4 + 2], R3
        Move R1, [S + 3]
        Move R2, 0x33333333
        Call Expect
        Move R1, [R4 + 2]
        Call Expect
        Move R1, [S + 2]            ; the word between stays untouched
        Move R2, 0
        Call Expect
        Move R4, S + 10
        Move R3, 0x44444444
        Move [R4 - 3], R3
        Move R1, [S + 7]
        Move R2, 0x44444444
        Call Expect
        Move R1, [R4 - 10]
        Move R2, 0x11111111
        Call Expect

; ---- LoadAddress, Push, Pop, Jump, Call, Return ------------------------------------------

TestLoadAddress:
        Call Case
        .string "LoadAddress"
        Move R3, 100
        LoadAddress R1, R3 + 23
        Move R2, 123
        Call Expect
        LoadAddress R1, R3
        Move R2, 100
        Call Expect
        LoadAddress R1, R3 - 1
        Move R2, 99
        Call Expect
        Move R3, 0xFFFFFFFF
        LoadAddress R1, R3 + 2
        Move R2, 1
        Call Expect

TestPushPop:
        Call Case
        .string "Push and Pop"
        Move R4, R15
        Move R3, 0xABCD
        Push R3
        Move R1, R15
        Move R2, R4
        IntSub R2, 1
        Call Expect
        Move R1, [R15]
        Move R2, 0xABCD
        Call Expect
        Move R3, 0x1234
        Push R3
        Pop R1
        Move R2, 0x1234
        Call Expect
        Pop R1
        Move R2, 0xABCD
        Call Expect
        Move R1, R15
        Move R2, R4
        Call Expect

TestJump:
        Call Case
        .string "Jump"
        Move R1, 1
        Jump .over
        Move R1, 0
.over:  Move R2, 1
        Call Expect
        Move R1, 2
        Move R3, .over2
        Jump R3
        Move R1, 0
.over2: Move R2, 2
        Call Expect

TestCall:
        Call Case
        .string "Call and Return"
        Move R6, R15
        Call .sub
.back:  Move R2, .back
        Call Expect                 ; the return address was pushed
        Move R1, R5
        Move R2, R6
        IntSub R2, 1
        Call Expect                 ; one word of stack inside
        Move R1, R15
        Move R2, R6
        Call Expect                 ; and none after
        Move R3, .sub
        Call R3
.back2: Move R2, .back2
        Call Expect
        Jump TestJumpIf
.sub:   Move R1, [R15]
        Move R5, R15
        Return

TestJumpIf:
        Call Case
        .string "JumpIfTrue"
        Move R1, 1
        Move R3, 0x80000000
        JumpIfTrue R3, .t1
        Move R1, 0
.t1:    Move R2, 1
        Call Expect
        Move R1, 1
        Move R3, 0
        JumpIfTrue R3, .t2
        Move R1, 2
.t2:    Move R2, 2
        Call Expect
        Move R1, 1
        Move R3, -1
        Move R4, .t3
        JumpIfTrue R3, R4
        Move R1, 0
.t3:    Move R2, 1
        Call Expect

        Call Case
        .string "JumpIfFalse"
        Move R1, 1
        Move R3, 0
        JumpIfFalse R3, .f1
        Move R1, 0
.f1:    Move R2, 1
        Call Expect
        Move R1, 1
        Move R3, NegZero            ; an integer test: -0.0's bits are not 0
        JumpIfFalse R3, .f2
        Move R1, 2
.f2:    Move R2, 2
        Call Expect
        Move R1, 1
        Move R3, 0
        Move R4, .f3
        JumpIfFalse R3, R4
        Move R1, 0
.f3:    Move R2, 1
        Call Expect

; ---- integer comparisons ------------------------------------------------------------------

TestIntCompare:
        Call Case
        .string "IntEqual and IntNotEqual"
        Move R1, 5
        IntEqual R1, 5
        Move R2, 1
        Call Expect
        Move R1, 5
        IntEqual R1, 6
        Move R2, 0
        Call Expect
        Move R1, -1
        Move R3, 0xFFFFFFFF
        IntEqual R1, R3
        Move R2, 1
        Call Expect
        Move R1, 5
        IntNotEqual R1, 5
        Move R2, 0
        Call Expect
        Move R1, 5
        Move R3, 6
        IntNotEqual R1, R3
        Move R2, 1
        Call Expect

        Call Case
        .string "IntGreater and IntGreaterOrEqual (signed)"
        Move R1, -1
        IntGreater R1, 1
        Move R2, 0
        Call Expect
        Move R1, 1
        IntGreater R1, -1
        Move R2, 1
        Call Expect
        Move R1, 3
        IntGreater R1, 3
        Move R2, 0
        Call Expect
        Move R1, IntMaximum
        Move R3, IntMinimum
        IntGreater R1, R3
        Move R2, 1
        Call Expect
        Move R1, 3
        IntGreaterOrEqual R1, 3
        Move R2, 1
        Call Expect
        Move R1, -5
        IntGreaterOrEqual R1, -4
        Move R2, 0
        Call Expect
        Move R1, IntMinimum
        Move R3, IntMinimum
        IntGreaterOrEqual R1, R3
        Move R2, 1
        Call Expect

        Call Case
        .string "IntLess and IntLessOrEqual (signed)"
        Move R1, IntMinimum
        IntLess R1, IntMaximum
        Move R2, 1
        Call Expect
        Move R1, 3
        IntLess R1, 3
        Move R2, 0
        Call Expect
        Move R1, -1
        Move R3, 0
        IntLess R1, R3
        Move R2, 1
        Call Expect
        Move R1, 3
        IntLessOrEqual R1, 3
        Move R2, 1
        Call Expect
        Move R1, 4
        IntLessOrEqual R1, 3
        Move R2, 0
        Call Expect
        Move R1, -2
        Move R3, -1
        IntLessOrEqual R1, R3
        Move R2, 1
        Call Expect

; ---- float comparisons --------------------------------------------------------------------

TestFloatCompare:
        Call Case
        .string "FloatEqual and FloatNotEqual"
        Move R1, 1.0
        FloatEqual R1, 1.0
        Move R2, 1
        Call Expect
        Move R1, 1.0
        FloatEqual R1, 2                ; an integer operand is taken as a float
        Move R2, 0
        Call Expect
        Move R1, 2.0
        FloatEqual R1, 2
        Move R2, 1
        Call Expect
        Move R1, NaN
        Move R3, NaN
        FloatEqual R1, R3
        Move R2, 0
        Call Expect
        Move R1, 0.0
        Move R3, NegZero
        FloatEqual R1, R3
        Move R2, 1
        Call Expect
        Move R1, NaN
        Move R3, NaN
        FloatNotEqual R1, R3
        Move R2, 1
        Call Expect
        Move R1, NaN
        FloatNotEqual R1, 1.0
        Move R2, 1
        Call Expect
        Move R1, 1.0
        FloatNotEqual R1, 1.0
        Move R2, 0
        Call Expect
        Move R1, NegZero
        FloatNotEqual R1, 0.0
        Move R2, 0
        Call Expect

        Call Case
        .string "FloatGreater and FloatGreaterOrEqual"
        Move R1, 2.0
        FloatGreater R1, 1.0
        Move R2, 1
        Call Expect
        Move R1, 1.0
        FloatGreater R1, 2.0
        Move R2, 0
        Call Expect
        Move R1, -1.0                   ; as integers these bits compare the other way
        FloatGreater R1, -2.0
        Move R2, 1
        Call Expect
        Move R1, Inf
        FloatGreater R1, 3.0e38
        Move R2, 1
        Call Expect
        Move R1, NaN
        FloatGreater R1, 1.0
        Move R2, 0
        Call Expect
        Move R1, 1.0
        Move R3, NaN
        FloatGreater R1, R3
        Move R2, 0
        Call Expect
        Move R1, 1.0
        FloatGreaterOrEqual R1, 1.0
        Move R2, 1
        Call Expect
        Move R1, NegZero
        FloatGreaterOrEqual R1, 0.0
        Move R2, 1
        Call Expect
        Move R1, NaN
        Move R3, NaN
        FloatGreaterOrEqual R1, R3
        Move R2, 0
        Call Expect

        Call Case
        .string "FloatLess and FloatLessOrEqual"
        Move R1, -2.0
        FloatLess R1, -1.0
        Move R2, 1
        Call Expect
        Move R1, 1.0
        Move R3, Inf
        FloatLess R1, R3
        Move R2, 1
        Call Expect
        Move R1, NaN
        FloatLess R1, 1.0
        Move R2, 0
        Call Expect
        Move R1, 1.0
        FloatLessOrEqual R1, 1.0
        Move R2, 1
        Call Expect
        Move R1, 2.0
        FloatLessOrEqual R1, 1.0
        Move R2, 0
        Call Expect
        Move R1, NegInf
        FloatLessOrEqual R1, -3.0e38
        Move R2, 1
        Call Expect
        Move R1, NaN
        Move R3, NaN
        FloatLessOrEqual R1, R3
        Move R2, 0
        Call Expect

; ---- ports --------------------------------------------------------------------------------

TestPorts:
        Call Case
        .string "PortIn"
        PortIn R1, CAR_Connected
        Move R2, 1
        Call Expect
        PortIn R1, CAR_ProgramSize
        Move R2, ProgramEnd - CART_Start
        Call Expect
        PortIn R1, CAR_TextureCount
        Move R2, 1
        Call Expect
        PortIn R1, CAR_SoundCount
        Move R2, 0
        Call Expect
        PortIn R1, 0x800 + CAR_TextureCount     ; port bits 11 to 13 are ignored
        Move R2, 1
        Call Expect
        PortIn R3, TIM_CycleCounter
        PortIn R1, TIM_CycleCounter
        IntSub R1, R3
        Move R2, 1
        Call Expect

        Call Case
        .string "PortOut and the random generator"
        PortOut RNG_CurrentValue, 1
        PortIn R1, RNG_CurrentValue
        Move R2, 1
        Call Expect
        PortIn R1, RNG_CurrentValue
        Move R2, 48271
        Call Expect
        PortIn R1, RNG_CurrentValue
        Move R2, 182605794
        Call Expect
        Move R3, 0x7FFFFFFF
        PortOut RNG_CurrentValue, R3
        PortIn R1, RNG_CurrentValue
        Move R2, 2147483647
        Call Expect
        PortIn R1, RNG_CurrentValue
        Move R2, 0
        Call Expect
        PortOut RNG_CurrentValue, 0             ; ignored: still 0
        PortIn R1, RNG_CurrentValue
        Call Expect
        PortOut RNG_CurrentValue, 0x80000005    ; bit 31 is dropped
        PortIn R1, RNG_CurrentValue
        Move R2, 5
        Call Expect

        Call Case
        .string "PortOut to the GPU"
        PortOut GPU_DrawX, 5000
        PortIn R1, GPU_DrawX
        Move R2, 1640
        Call Expect
        Move R3, -5000
        PortOut GPU_DrawX, R3
        PortIn R1, GPU_DrawX
        Move R2, -1000
        Call Expect
        PortOut GPU_DrawX, 0
        PortOut GPU_ScaleX, 1.5
        Move R3, NaN
        PortOut GPU_ScaleX, R3
        PortIn R1, GPU_ScaleX
        Move R2, 1.5
        Call Expect
        PortOut GPU_ScaleX, 1.0

; ---- string instructions -------------------------------------------------------------------

TestCopyString:
        Call Case
        .string "CopyString with count 0"
        Move R11, 0
        Move R12, Source
        Move R13, S + 0x20
        CopyString
        Move R1, R11
        Move R2, 0
        Call Expect
        Move R1, [S + 0x20]
        Move R2, 1
        Call Expect
        Move R1, [S + 0x21]
        Move R2, 0
        Call Expect
        Move R1, R12
        Move R2, Source + 1
        Call Expect
        Move R1, R13
        Move R2, S + 0x21
        Call Expect

        Call Case
        .string "CopyString with count 1"
        Move R11, 1
        Move R12, Source
        Move R13, S + 0x30
        CopyString
        Move R1, R11
        Move R2, 0
        Call Expect
        Move R1, [S + 0x30]
        Move R2, 1
        Call Expect
        Move R1, [S + 0x31]
        Move R2, 0
        Call Expect

        Call Case
        .string "CopyString with count 5"
        Move R11, 5
        Move R12, Source
        Move R13, S + 0x40
        PortIn R3, TIM_CycleCounter
        CopyString
        PortIn R1, TIM_CycleCounter
        IntSub R1, R3
        Move R2, 6                      ; five cycles, and the PortIn's own
        Call Expect
        Move R1, R11
        Move R2, 0
        Call Expect
        Move R1, [S + 0x40]
        Move R2, 1
        Call Expect
        Move R1, [S + 0x44]
        Move R2, 5
        Call Expect
        Move R1, [S + 0x45]
        Move R2, 0
        Call Expect
        Move R1, R12
        Move R2, Source + 5
        Call Expect
        Move R1, R13
        Move R2, S + 0x45
        Call Expect

        Call Case
        .string "CopyString with a negative count"
        Move R11, -2
        Move R12, Source
        Move R13, S + 0x48
        CopyString
        Move R1, R11
        Move R2, -2
        Call Expect
        Move R1, [S + 0x48]
        Move R2, 1
        Call Expect
        Move R1, [S + 0x49]
        Move R2, 0
        Call Expect

TestFillString:
        Call Case
        .string "FillString with count 0"
        Move R11, 0
        Move R12, 0x77
        Move R13, S + 0x50
        FillString
        Move R1, [S + 0x50]
        Move R2, 0x77
        Call Expect
        Move R1, [S + 0x51]
        Move R2, 0
        Call Expect
        Move R1, R13
        Move R2, S + 0x51
        Call Expect
        Move R1, R11
        Move R2, 0
        Call Expect

        Call Case
        .string "FillString with count 1"
        Move R11, 1
        Move R12, 0x88
        Move R13, S + 0x54
        FillString
        Move R1, [S + 0x54]
        Move R2, 0x88
        Call Expect
        Move R1, [S + 0x55]
        Move R2, 0
        Call Expect
        Move R1, R11
        Call Expect

        Call Case
        .string "FillString with count 4"
        Move R11, 4
        Move R12, 0x99
        Move R13, S + 0x58
        FillString
        Move R1, [S + 0x58]
        Move R2, 0x99
        Call Expect
        Move R1, [S + 0x5B]
        Call Expect
        Move R1, [S + 0x5C]
        Move R2, 0
        Call Expect
        Move R1, R13
        Move R2, S + 0x5C
        Call Expect
        Move R1, R11
        Move R2, 0
        Call Expect

TestCompareString:
        Call Case
        .string "CompareString, equal, count 4"
        Move R11, 4                     ; S + 0x40 holds 1 to 5, copied from Source
        Move R12, Source
        Move R13, S + 0x40
        CompareString R1
        Move R2, 0
        Call Expect
        Move R1, R11
        Call Expect
        Move R1, R12
        Move R2, Source + 4
        Call Expect
        Move R1, R13
        Move R2, S + 0x44
        Call Expect

        Call Case
        .string "CompareString, stops at a difference"
        Move R3, 1
        Move [S + 0x60], R3
        Move R3, 2
        Move [S + 0x61], R3
        Move R3, 9
        Move [S + 0x62], R3
        Move R3, 4
        Move [S + 0x63], R3
        Move R11, 4
        Move R12, Source
        Move R13, S + 0x60
        CompareString R1
        Move R2, 6                      ; 9 - 3
        Call Expect
        Move R1, R11
        Move R2, 2
        Call Expect
        Move R1, R12
        Move R2, Source + 2
        Call Expect
        Move R1, R13
        Move R2, S + 0x62
        Call Expect

        Call Case
        .string "CompareString with counts 0 and 1"
        Move R11, 0
        Move R12, Source
        Move R13, S + 0x40
        CompareString R1
        Move R2, 0
        Call Expect
        Move R1, R12
        Move R2, Source + 1
        Call Expect
        Move R1, R11
        Move R2, 0
        Call Expect
        Move R11, 0
        Move R12, Source
        Move R13, S + 0x70              ; holds 0: 0 - 1
        CompareString R1
        Move R2, -1
        Call Expect
        Move R1, R12
        Move R2, Source
        Call Expect
        Move R11, 1
        Move R12, Source
        Move R13, S + 0x40
        CompareString R1
        Move R2, 0
        Call Expect
        Move R1, R11
        Call Expect

; ---- conversions ---------------------------------------------------------------------------

TestConversions:
        Call Case
        .string "IntToFloat"
        Move R1, 1
        IntToFloat R1
        Move R2, 1.0
        Call Expect
        Move R1, -3
        IntToFloat R1
        Move R2, -3.0
        Call Expect
        Move R1, 16777217               ; halfway: to the even neighbour
        IntToFloat R1
        Move R2, 0x4B800000
        Call Expect
        Move R1, 16777219
        IntToFloat R1
        Move R2, 0x4B800002
        Call Expect
        Move R1, IntMaximum
        IntToFloat R1
        Move R2, 0x4F000000
        Call Expect

        Call Case
        .string "FloatToInt"
        Move R1, 2.9
        FloatToInt R1
        Move R2, 2
        Call Expect
        Move R1, -1.5
        FloatToInt R1
        Move R2, -1
        Call Expect
        Move R1, 3.0e9
        FloatToInt R1
        Move R2, IntMinimum
        Call Expect
        Move R1, -3.0e9
        FloatToInt R1
        Call Expect
        Move R1, NaN
        FloatToInt R1
        Call Expect
        Move R1, Inf
        FloatToInt R1
        Call Expect
        Move R1, 0x4F000000             ; 2^31 is out of range
        FloatToInt R1
        Call Expect
        Move R1, 0xCF000000             ; -2^31 is in range
        FloatToInt R1
        Call Expect
        Move R1, 0x4EFFFFFF
        FloatToInt R1
        Move R2, 2147483520
        Call Expect

        Call Case
        .string "IntToBool and FloatToBool"
        Move R1, 0
        IntToBool R1
        Move R2, 0
        Call Expect
        Move R1, 5
        IntToBool R1
        Move R2, 1
        Call Expect
        Move R1, IntMinimum
        IntToBool R1
        Call Expect
        Move R1, 0.0
        FloatToBool R1
        Move R2, 0
        Call Expect
        Move R1, NegZero
        FloatToBool R1
        Call Expect
        Move R1, NaN
        FloatToBool R1
        Move R2, 1
        Call Expect
        Move R1, 0.5
        FloatToBool R1
        Call Expect
        Move R1, 1                      ; the smallest subnormal
        FloatToBool R1
        Call Expect

; ---- bits -----------------------------------------------------------------------------------

TestBits:
        Call Case
        .string "BitNot, BitAnd, BitOr, BitXor, BoolNot"
        Move R1, 0
        BitNot R1
        Move R2, 0xFFFFFFFF
        Call Expect
        Move R1, 0x0F0F0F0F
        BitNot R1
        Move R2, 0xF0F0F0F0
        Call Expect
        Move R1, 0xFF00FF00
        BitAnd R1, 0x0FF00FF0
        Move R2, 0x0F000F00
        Call Expect
        Move R1, 0xFF00FF00
        Move R3, 0xFFFF0000
        BitAnd R1, R3
        Move R2, 0xFF000000
        Call Expect
        Move R1, 0xF0000000
        BitOr R1, 0x0000000F
        Move R2, 0xF000000F
        Call Expect
        Move R1, 0xFFFF0000
        BitXor R1, 0xFF00FF00
        Move R2, 0x00FFFF00
        Call Expect
        Move R1, 0x12345678
        Move R3, 0x12345678
        BitXor R1, R3
        Move R2, 0
        Call Expect
        Move R1, 0
        BoolNot R1
        Move R2, 1
        Call Expect
        Move R1, 7
        BoolNot R1
        Move R2, 0
        Call Expect
        Move R1, IntMinimum
        BoolNot R1
        Call Expect

        Call Case
        .string "Shift"
        Move R1, 0x12345678
        Shift R1, 0
        Move R2, 0x12345678
        Call Expect
        Move R1, 0x12345678
        Shift R1, 32                    ; counts are taken modulo 32
        Call Expect
        Move R1, 0x12345678
        Shift R1, -32
        Call Expect
        Move R1, 0x12345678
        Shift R1, IntMinimum
        Call Expect
        Move R1, 1
        Shift R1, 4
        Move R2, 16
        Call Expect
        Move R1, 1
        Shift R1, 33
        Move R2, 2
        Call Expect
        Move R1, 1
        Shift R1, 31
        Move R2, 0x80000000
        Call Expect
        Move R1, 0x80000000             ; right shifts are logical
        Shift R1, -1
        Move R2, 0x40000000
        Call Expect
        Move R1, 0x80000000
        Shift R1, -31
        Move R2, 1
        Call Expect
        Move R1, 0xF0000000
        Move R3, -4
        Shift R1, R3
        Move R2, 0x0F000000
        Call Expect
        Move R1, 4
        Shift R1, -33
        Move R2, 2
        Call Expect

; ---- integer arithmetic --------------------------------------------------------------------

TestIntArithmetic:
        Call Case
        .string "IntAdd and IntSub"
        Move R1, IntMaximum
        IntAdd R1, 1
        Move R2, IntMinimum
        Call Expect
        Move R1, -1
        IntAdd R1, 1
        Move R2, 0
        Call Expect
        Move R1, 5
        Move R3, 0xFFFFFFFF
        IntAdd R1, R3
        Move R2, 4
        Call Expect
        Move R1, IntMinimum
        IntSub R1, 1
        Move R2, IntMaximum
        Call Expect
        Move R1, 0
        Move R3, 1
        IntSub R1, R3
        Move R2, -1
        Call Expect

        Call Case
        .string "IntMul"
        Move R1, 0x10000
        IntMul R1, 0x10000
        Move R2, 0
        Call Expect
        Move R1, -3
        IntMul R1, 7
        Move R2, -21
        Call Expect
        Move R1, IntMaximum
        IntMul R1, 2
        Move R2, 0xFFFFFFFE
        Call Expect
        Move R1, -1
        Move R3, -1
        IntMul R1, R3
        Move R2, 1
        Call Expect

        Call Case
        .string "IntDiv"
        Move R1, 7
        IntDiv R1, 2
        Move R2, 3
        Call Expect
        Move R1, -7
        IntDiv R1, 2
        Move R2, -3
        Call Expect
        Move R1, 7
        IntDiv R1, -2
        Call Expect
        Move R1, -7
        Move R3, -2
        IntDiv R1, R3
        Move R2, 3
        Call Expect
        Move R1, IntMinimum
        IntDiv R1, -1
        Move R2, IntMinimum
        Call Expect

        Call Case
        .string "IntMod"
        Move R1, 7
        IntMod R1, 2
        Move R2, 1
        Call Expect
        Move R1, -7
        IntMod R1, 2
        Move R2, -1
        Call Expect
        Move R1, 7
        Move R3, -2
        IntMod R1, R3
        Move R2, 1
        Call Expect
        Move R1, IntMinimum
        IntMod R1, 3
        Move R2, -2
        Call Expect
        Move R1, IntMinimum
        IntMod R1, -1
        Move R2, 0
        Call Expect

        Call Case
        .string "IntNegate and IntAbs"
        Move R1, 5
        IntNegate R1
        Move R2, -5
        Call Expect
        Move R1, IntMinimum
        IntNegate R1
        Move R2, IntMinimum
        Call Expect
        Move R1, -5
        IntAbs R1
        Move R2, 5
        Call Expect
        Move R1, 7
        IntAbs R1
        Move R2, 7
        Call Expect
        Move R1, IntMinimum
        IntAbs R1
        Move R2, IntMinimum
        Call Expect

        Call Case
        .string "IntMin and IntMax (signed)"
        Move R1, 3
        IntMin R1, -5
        Move R2, -5
        Call Expect
        Move R1, -5
        IntMin R1, 3
        Call Expect
        Move R1, IntMinimum
        Move R3, IntMaximum
        IntMin R1, R3
        Move R2, IntMinimum
        Call Expect
        Move R1, 3
        IntMax R1, -5
        Move R2, 3
        Call Expect
        Move R1, IntMinimum
        Move R3, IntMaximum
        IntMax R1, R3
        Move R2, IntMaximum
        Call Expect
        Move R1, -1
        IntMax R1, -2
        Move R2, -1
        Call Expect

; ---- float arithmetic ----------------------------------------------------------------------

TestFloatArithmetic:
        Call Case
        .string "FloatAdd"
        Move R1, 1.5
        FloatAdd R1, 2.25
        Move R2, 3.75
        Call Expect
        Move R1, 1.0e8                  ; single precision: 1 is lost
        FloatAdd R1, 1
        Move R2, 1.0e8
        Call Expect
        Move R1, 0.1
        FloatAdd R1, 0.2
        Move R2, 0x3E99999A
        Call Expect
        Move R1, 3.4e38
        FloatAdd R1, 3.4e38
        Move R2, Inf
        Call Expect
        Move R1, NegZero
        Move R3, NegZero
        FloatAdd R1, R3
        Move R2, NegZero
        Call Expect
        Move R1, 0.0
        Move R3, NegZero
        FloatAdd R1, R3
        Move R2, 0
        Call Expect
        Move R1, Inf
        Move R3, NegInf
        FloatAdd R1, R3
        Call ExpectNaN
        Move R1, NaN
        FloatAdd R1, 1.0
        Call ExpectNaN

        Call Case
        .string "FloatSub"
        Move R1, 5.0
        FloatSub R1, 7.5
        Move R2, -2.5
        Call Expect
        Move R1, 1.0
        FloatSub R1, 1.0
        Move R2, 0
        Call Expect
        Move R1, NegZero
        FloatSub R1, 0.0
        Move R2, NegZero
        Call Expect
        Move R1, Inf
        Move R3, Inf
        FloatSub R1, R3
        Call ExpectNaN

        Call Case
        .string "FloatMul"
        Move R1, 1.5
        FloatMul R1, -2
        Move R2, -3.0
        Call Expect
        Move R1, 0.0
        FloatMul R1, -1.0
        Move R2, NegZero
        Call Expect
        Move R1, 1.0e30
        FloatMul R1, 1.0e30
        Move R2, Inf
        Call Expect
        Move R1, -1.0e30
        FloatMul R1, 1.0e30
        Move R2, NegInf
        Call Expect
        Move R1, Inf
        FloatMul R1, 0.0
        Call ExpectNaN

        Call Case
        .string "FloatDiv"
        Move R1, 1.0
        FloatDiv R1, 4
        Move R2, 0.25
        Call Expect
        Move R1, 1.0
        FloatDiv R1, 3.0
        Move R2, 0x3EAAAAAB
        Call Expect
        Move R1, -1.0
        Move R3, Inf
        FloatDiv R1, R3
        Move R2, NegZero
        Call Expect
        Move R1, 1.0e-30
        FloatDiv R1, 1.0e30
        Move R2, 0
        Call Expect
        Move R1, 1.0
        Move R3, NaN                    ; a NaN divisor is no fault
        FloatDiv R1, R3
        Call ExpectNaN
        Move R1, Inf
        Move R3, Inf
        FloatDiv R1, R3
        Call ExpectNaN

        Call Case
        .string "FloatMod"
        Move R1, 5.5
        FloatMod R1, 2.0
        Move R2, 1.5
        Call Expect
        Move R1, -5.5
        FloatMod R1, 2.0
        Move R2, -1.5
        Call Expect
        Move R1, 5.5
        FloatMod R1, -2.0
        Move R2, 1.5
        Call Expect
        Move R1, 1.0
        Move R3, Inf
        FloatMod R1, R3
        Move R2, 1.0
        Call Expect
        Move R1, NegZero
        FloatMod R1, 1.0
        Move R2, NegZero
        Call Expect
        Move R1, Inf
        FloatMod R1, 2.0
        Call ExpectNaN
        Move R1, 1.0
        Move R3, NaN
        FloatMod R1, R3
        Call ExpectNaN

        Call Case
        .string "FloatNegate and FloatAbs"
        Move R1, 1.0
        FloatNegate R1
        Move R2, -1.0
        Call Expect
        Move R1, 0
        FloatNegate R1
        Move R2, NegZero
        Call Expect
        Move R1, NaN                    ; only the sign bit changes
        FloatNegate R1
        Move R2, 0xFFC00000
        Call Expect
        Move R1, -1.5
        FloatAbs R1
        Move R2, 1.5
        Call Expect
        Move R1, NegZero
        FloatAbs R1
        Move R2, 0
        Call Expect
        Move R1, 0xFFC00001
        FloatAbs R1
        Move R2, 0x7FC00001
        Call Expect
        Move R1, NegInf
        FloatAbs R1
        Move R2, Inf
        Call Expect

        Call Case
        .string "FloatMin and FloatMax"
        Move R1, 1.0
        FloatMin R1, 2.0
        Move R2, 1.0
        Call Expect
        Move R1, 2.0
        FloatMin R1, 1.0
        Call Expect
        Move R1, 1.0
        Move R3, NaN
        FloatMin R1, R3
        Call Expect
        Move R1, NaN
        FloatMin R1, 1.0
        Move R2, NaN
        Call Expect
        Move R1, 0.0                    ; equal: A stays, whatever its sign
        Move R3, NegZero
        FloatMin R1, R3
        Move R2, 0
        Call Expect
        Move R1, NegZero
        FloatMin R1, 0.0
        Move R2, NegZero
        Call Expect
        Move R1, 1.0
        FloatMax R1, 2.0
        Move R2, 2.0
        Call Expect
        Move R1, 1.0
        Move R3, NaN
        FloatMax R1, R3
        Move R2, 1.0
        Call Expect
        Move R1, NaN
        FloatMax R1, 1.0
        Move R2, NaN
        Call Expect
        Move R1, NegZero
        FloatMax R1, 0.0
        Move R2, NegZero
        Call Expect

; ---- rounding ------------------------------------------------------------------------------

TestRounding:
        Call Case
        .string "Floor"
        Move R1, -0.5
        Floor R1
        Move R2, -1.0
        Call Expect
        Move R1, NegZero
        Floor R1
        Move R2, NegZero
        Call Expect
        Move R1, 2.7
        Floor R1
        Move R2, 2.0
        Call Expect
        Move R1, 0.3
        Floor R1
        Move R2, 0
        Call Expect
        Move R1, 1.0e10
        Floor R1
        Move R2, 1.0e10
        Call Expect
        Move R1, NegInf
        Floor R1
        Move R2, NegInf
        Call Expect
        Move R1, NaN
        Floor R1
        Call ExpectNaN

        Call Case
        .string "Ceil"
        Move R1, 0.5
        Ceil R1
        Move R2, 1.0
        Call Expect
        Move R1, -0.5
        Ceil R1
        Move R2, NegZero
        Call Expect
        Move R1, -2.7
        Ceil R1
        Move R2, -2.0
        Call Expect
        Move R1, 2.0
        Ceil R1
        Move R2, 2.0
        Call Expect
        Move R1, -1.0e10
        Ceil R1
        Move R2, -1.0e10
        Call Expect
        Move R1, NaN
        Ceil R1
        Call ExpectNaN

        Call Case
        .string "Round (halves away from zero)"
        Move R1, 2.5
        Round R1
        Move R2, 3.0
        Call Expect
        Move R1, -2.5
        Round R1
        Move R2, -3.0
        Call Expect
        Move R1, 1.5
        Round R1
        Move R2, 2.0
        Call Expect
        Move R1, 0x3EFFFFFF             ; just below 0.5
        Round R1
        Move R2, 0
        Call Expect
        Move R1, -0.4
        Round R1
        Move R2, NegZero
        Call Expect
        Move R1, Inf
        Round R1
        Move R2, Inf
        Call Expect
        Move R1, NaN
        Round R1
        Call ExpectNaN

; ---- functions -----------------------------------------------------------------------------

TestFunctions:
        Call Case
        .string "Sin"
        Move R1, 0.0
        Sin R1
        Move R2, 0
        Call Expect
        Move R1, NegZero
        Sin R1
        Move R2, NegZero
        Call Expect
        Move R1, 1.5707964
        Sin R1
        Move R2, 1.0
        Call ExpectClose
        Move R1, 0.5
        Sin R1
        Move R2, 0.47942555
        Call ExpectClose
        Move R1, -3.0
        Sin R1
        Move R2, -0.14112
        Call ExpectClose
        Move R1, Inf
        Sin R1
        Call ExpectNaN

        Call Case
        .string "Acos"
        Move R1, 1.0
        Acos R1
        Move R2, 0
        Call Expect
        Move R1, -1.0
        Acos R1
        Move R2, 3.1415927
        Call ExpectClose
        Move R1, 0.0
        Acos R1
        Move R2, 1.5707964
        Call ExpectClose
        Move R1, 0.5
        Acos R1
        Move R2, 1.0471976
        Call ExpectClose
        Move R1, NaN                    ; passes through without a fault
        Acos R1
        Call ExpectNaN

        Call Case
        .string "Atan2"
        Move R1, 1.0
        Move R3, 1.0
        Atan2 R1, R3
        Move R2, 0.78539819
        Call ExpectClose
        Move R1, 0.0
        Move R3, -1.0
        Atan2 R1, R3
        Move R2, 3.1415927
        Call ExpectClose
        Move R1, NegZero
        Move R3, -1.0
        Atan2 R1, R3
        Move R2, -3.1415927
        Call ExpectClose
        Move R1, -1.0
        Move R3, 0.0
        Atan2 R1, R3
        Move R2, -1.5707964
        Call ExpectClose
        Move R1, 0.0
        Move R3, 1.0
        Atan2 R1, R3
        Move R2, 0
        Call Expect
        Move R1, 1.0                    ; an immediate is fetched but x is always B
        Move R3, 1.0
        .word 0xF6260000, 2.0           ; Atan2 R1, R3 carrying the immediate 2.0
        Move R2, 0.78539819
        Call ExpectClose

        Call Case
        .string "Log"
        Move R1, 1.0
        Log R1
        Move R2, 0
        Call Expect
        Move R1, 2.7182817
        Log R1
        Move R2, 1.0
        Call ExpectClose
        Move R1, 0.5
        Log R1
        Move R2, -0.69314718
        Call ExpectClose
        Move R1, Inf
        Log R1
        Move R2, Inf
        Call Expect
        Move R1, NaN                    ; passes through without a fault
        Log R1
        Call ExpectNaN

        Call Case
        .string "Pow"
        Move R1, -8.0
        Move R3, 3.0
        Pow R1, R3
        Move R2, -512.0
        Call Expect
        Move R1, 2.0
        Move R3, 10.0
        Pow R1, R3
        Move R2, 1024.0
        Call Expect
        Move R1, 2.0
        Move R3, -1.0
        Pow R1, R3
        Move R2, 0.5
        Call Expect
        Move R1, 4.0
        Move R3, 0.5
        Pow R1, R3
        Move R2, 2.0
        Call Expect
        Move R1, -8.0
        Move R3, -1.0
        Pow R1, R3
        Move R2, -0.125
        Call Expect
        Move R1, -8.0                   ; 2^23 and beyond count as whole
        Move R3, 8388608.0
        Pow R1, R3
        Move R2, Inf
        Call Expect
        Move R1, NegZero
        Move R3, 3.0
        Pow R1, R3
        Move R2, NegZero
        Call Expect
        Move R1, NaN
        Move R3, 0.0
        Pow R1, R3
        Move R2, 1.0
        Call Expect
        Move R1, 1.0
        Move R3, NaN
        Pow R1, R3
        Call Expect
        Move R1, 2.0                    ; an immediate is fetched but the exponent is always B
        Move R3, 3.0
        .word 0xFE260000, 10.0          ; Pow R1, R3 carrying the immediate 10.0
        Move R2, 8.0
        Call Expect

; ---- the verdict ---------------------------------------------------------------------------

.const COLOR_Pass = 0xFF285A1E
.const COLOR_Fail = 0xFF20206E
.const COLOR_White = 0xFFFFFFFF
.const COLOR_Light = 0xFFE0E0E0

Finish:
        Move R1, 1
        Move [ST_Done], R1
        PortOut GPU_TextureIndex, 0
        Call TextSetup
        PortOut GPU_MultiplyColor, COLOR_White
        Move R3, [ST_Failed]
        JumpIfTrue R3, .failed
        PortOut GPU_ClearColor, COLOR_Pass
        PortOut GPU_Command, GPU_Clear
        Move R4, TextTitle
        Move R6, 60
        Move R7, 2
        Call DrawTextCentered
        Move R4, TextPass
        Move R6, 120
        Move R7, 6
        Call DrawTextCentered
        Move R4, TextChecksPassed
        Move R5, 256
        Move R6, 250
        Call DrawText
        Move R4, [ST_Passed]
        Call DrawDecimal
        Halt
.failed:
        PortOut GPU_ClearColor, COLOR_Fail
        PortOut GPU_Command, GPU_Clear
        Move R4, TextTitle
        Move R6, 40
        Move R7, 2
        Call DrawTextCentered
        Move R4, TextFail
        Move R6, 84
        Move R7, 4
        Call DrawTextCentered
        PortOut GPU_MultiplyColor, COLOR_Light
        Move R5, 120
        Move R6, 170
        Move R4, TextFirst
        Call DrawText
        Move R4, [ST_FirstFailed]
        Call DrawDecimal
        Move R4, TextIn
        Call DrawText
        Move R4, [ST_FailedName]
        Call DrawText
        Move R5, 120
        Move R6, 200
        Move R4, TextFound
        Call DrawText
        Move R4, [ST_FailedGot]
        Call DrawHex
        Move R5, 120
        Move R6, 220
        Move R4, TextWanted
        Call DrawText
        Move R4, [ST_FailedWanted]
        Call DrawHex
        Move R5, 120
        Move R6, 260
        Move R4, TextFailedCount
        Call DrawText
        Move R4, [ST_Failed]
        Call DrawDecimal
        Move R4, TextOf
        Call DrawText
        Move R4, [ST_Checks]
        Call DrawDecimal
        Halt

; ---- data ----------------------------------------------------------------------------------

RomWord:          .word 0xFEEDFACE
Source:           .word 1, 2, 3, 4, 5, 6, 7, 8
TextTitle:        .string "Pixon32 CPU self-test"
TextPass:         .string "PASS"
TextFail:         .string "FAIL"
TextChecksPassed: .string "Checks passed: "
TextFirst:        .string "First failing check: "
TextIn:           .string " in "
TextFound:        .string "found:  0x"
TextWanted:       .string "wanted: 0x"
TextFailedCount:  .string "Failed checks: "
TextOf:           .string " of "
ProgramEnd:
