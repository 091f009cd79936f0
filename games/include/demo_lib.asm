; Shared routines of the demo games: regions, text and numbers, random numbers, sounds.
;
; Calling convention: arguments in R1 to R6, result in R0. The routines here may change
; R0 to R6 and R11 to R13; R7 to R10 and R14 are left alone. Texture 0 of every demo holds
; the 8x8 font cells of characters 32 to 95 in its top-left corner (16 per row), and regions
; 32 to 95 of texture 0 are those characters.

.const DEMO_Scratch = 0x0F00        ; RAM 0x0F00 to 0x0FFF belongs to this library
.const DEMO_NumberEnd = 0x0F0F      ; digits are written backwards ending here
.const DEMO_DateText = 0x0F10       ; "YYYY-MM-DD" and a 0
.const DEMO_FontFirst = 32
.const DEMO_FontEnd = 96

; Regions 32 to 95 of texture 0 become the font cells, drawn from their top-left corner.
DemoFontRegions:
        PortOut GPU_TextureIndex, 0
        Move R1, DEMO_FontFirst
.loop:  PortOut GPU_RegionIndex, R1
        Move R2, R1
        IntSub R2, DEMO_FontFirst
        Move R3, R2
        BitAnd R3, 15
        Shift R3, 3                 ; x = (c % 16) * 8
        Shift R2, -4
        Shift R2, 3                 ; y = (c / 16) * 8
        PortOut GPU_MinX, R3
        PortOut GPU_MinY, R2
        PortOut GPU_HotspotX, R3
        PortOut GPU_HotspotY, R2
        IntAdd R3, 7
        IntAdd R2, 7
        PortOut GPU_MaxX, R3
        PortOut GPU_MaxY, R2
        IntAdd R1, 1
        Move R2, R1
        IntLess R2, DEMO_FontEnd
        JumpIfTrue R2, .loop
        Return

; A game's regions at start-up: the font's (as DemoFontRegions), then those of a table.
; R1 = table, R2 = its end. Each entry is 7 words: region, MinX, MinY, MaxX, MaxY, and the
; hotspot measured from (MinX, MinY). All regions belong to texture 0.
DemoDefineRegions:
        Push R1
        Push R2
        Call DemoFontRegions
        Pop R2
        Pop R1
        IntSub R2, R1
        IntDiv R2, 7
        PortOut GPU_TextureIndex, 0
.loop:  JumpIfFalse R2, .done
        Move R3, [R1]
        PortOut GPU_RegionIndex, R3
        Move R3, [R1 + 1]
        PortOut GPU_MinX, R3
        Move R4, [R1 + 2]
        PortOut GPU_MinY, R4
        Move R5, [R1 + 3]
        PortOut GPU_MaxX, R5
        Move R5, [R1 + 4]
        PortOut GPU_MaxY, R5
        Move R5, [R1 + 5]
        IntAdd R5, R3
        PortOut GPU_HotspotX, R5
        Move R5, [R1 + 6]
        IntAdd R5, R4
        PortOut GPU_HotspotY, R5
        IntAdd R1, 7
        IntSub R2, 1
        Jump .loop
.done:  Return

; Draws a 0-terminated text (one character per word). R1 = text, R2 = x, R3 = y,
; R4 = whole-number scale (1, 2, 3...). Lower case is drawn with the upper-case cells.
DemoDrawText:
        PortOut GPU_TextureIndex, 0
        Move R5, R4
        IntToFloat R5
        PortOut GPU_ScaleX, R5
        PortOut GPU_ScaleY, R5
        PortOut GPU_DrawY, R3
        Move R6, R4
        Shift R6, 3                 ; advance: 8 pixels a cell
.loop:  Move R0, [R1]
        JumpIfFalse R0, .done
        Move R5, R0
        IntGreaterOrEqual R5, DEMO_FontEnd
        JumpIfFalse R5, .upper
        IntSub R0, 32
.upper: Move R5, R0
        IntGreater R5, DEMO_FontFirst     ; a space draws nothing
        JumpIfFalse R5, .next
        Move R5, R0
        IntLess R5, DEMO_FontEnd
        JumpIfFalse R5, .next
        PortOut GPU_RegionIndex, R0
        PortOut GPU_DrawX, R2
        PortOut GPU_Command, GPU_DrawScaled
.next:  IntAdd R2, R6
        IntAdd R1, 1
        Jump .loop
.done:  Return

; As DemoDrawText, centred on the screen: R1 = text, R3 = y, R4 = scale.
DemoDrawCentered:
        Move R2, R1
        Move R5, 0
.count: Move R0, [R2]
        JumpIfFalse R0, .counted
        IntAdd R5, 1
        IntAdd R2, 1
        Jump .count
.counted:
        IntMul R5, R4
        Shift R5, 2
        Move R2, 320
        IntSub R2, R5
        Jump DemoDrawText

; R1 = value (0 or more), R5 = least number of digits -> R0 = address of its decimal text.
DemoNumberText:
        Move R0, DEMO_NumberEnd
        Move R6, 0
        Move [R0], R6
.digit: IntSub R0, 1
        Move R6, R1
        IntMod R6, 10
        IntAdd R6, '0'
        Move [R0], R6
        IntDiv R1, 10
        IntSub R5, 1
        JumpIfTrue R1, .digit
        Move R6, R5
        IntGreater R6, 0
        JumpIfTrue R6, .digit
        Return

; R1 = value, R2 = x, R3 = y, R4 = scale, R5 = least number of digits.
DemoDrawNumber:
        Call DemoNumberText
        Move R1, R0
        Jump DemoDrawText

; R1 = a date as the timer gives it (year << 16 | day of the year from 0)
; -> R0 = address of "YYYY-MM-DD".
DemoDateText:
        Push R7
        Move R7, R1
        Shift R7, -16               ; year
        BitAnd R1, 0xFFFF           ; day, from 0
        ; February has 29 days in a leap year.
        Move R2, 28
        Move R3, R7
        IntMod R3, 4
        JumpIfTrue R3, .common
        Move R3, R7
        IntMod R3, 100
        JumpIfTrue R3, .leap
        Move R3, R7
        IntMod R3, 400
        JumpIfTrue R3, .common
.leap:  Move R2, 29
.common:
        Move R3, 1                  ; month
        Move R4, DemoMonthDays
.month: Move R5, [R4]
        Move R6, R3
        IntEqual R6, 2
        JumpIfFalse R6, .length
        Move R5, R2
.length:
        Move R6, R1
        IntLess R6, R5
        JumpIfTrue R6, .found
        Move R6, R3
        IntEqual R6, 12
        JumpIfTrue R6, .found       ; never past December, whatever the day says
        IntSub R1, R5
        IntAdd R3, 1
        IntAdd R4, 1
        Jump .month
.found: IntAdd R1, 1                ; day of the month from 1
        ; "YYYY-MM-DD" written from the end: day, month, year.
        Move R0, DEMO_DateText + 10
        Move R6, 0
        Move [R0], R6
        Move R2, R1
        Call .two
        Move R6, '-'
        IntSub R0, 1
        Move [R0], R6
        Move R2, R3
        Call .two
        Move R6, '-'
        IntSub R0, 1
        Move [R0], R6
        Move R2, R7
        Move R5, 4
.year:  IntSub R0, 1
        Move R6, R2
        IntMod R6, 10
        IntAdd R6, '0'
        Move [R0], R6
        IntDiv R2, 10
        IntSub R5, 1
        JumpIfTrue R5, .year
        Pop R7
        Return
.two:   IntSub R0, 1                ; two digits of R2 before R0
        Move R6, R2
        IntMod R6, 10
        IntAdd R6, '0'
        Move [R0], R6
        IntSub R0, 1
        Move R6, R2
        IntDiv R6, 10
        IntMod R6, 10
        IntAdd R6, '0'
        Move [R0], R6
        Return

DemoMonthDays:
        .word 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31

; Seeds the random generator from the clock and the frame count, so every game differs.
DemoSeedRandom:
        PortIn R0, TIM_CurrentTime
        IntMul R0, 7919
        PortIn R1, TIM_FrameCounter
        IntMul R1, 104729
        IntAdd R0, R1
        PortIn R1, TIM_CurrentDate
        BitXor R0, R1
        BitAnd R0, 0x3FFFFFFF
        BitOr R0, 1                 ; 0 would be ignored
        PortOut RNG_CurrentValue, R0
        Return

; R1 = n (1 or more) -> R0 = a random whole number from 0 to n - 1.
DemoRandom:
        PortIn R0, RNG_CurrentValue
        IntMod R0, R1
        Return

; R0 = a random float from 0 up to 1.
DemoRandomFloat:
        PortIn R0, RNG_CurrentValue
        BitAnd R0, 0xFFFFFF
        IntToFloat R0
        FloatMul R0, 0.000000059604645   ; 1 / 2^24
        Return

; Starts a sound from its beginning. R1 = channel, R2 = sound, R3 = volume, R4 = speed
; (both floats). The channel takes the sound's loop flag.
DemoPlaySound:
        PortOut SPU_ChannelIndex, R1
        PortOut SPU_Command, SPU_StopChannel
        PortOut SPU_ChannelSound, R2
        PortOut SPU_ChannelVolume, R3
        PortOut SPU_ChannelSpeed, R4
        PortOut SPU_Command, SPU_PlayChannel
        Return

; Makes a sound loop between two sample positions. R1 = sound, R2 = loop start; the loop
; ends at the sound's last sample.
DemoLoopSound:
        PortOut SPU_SoundIndex, R1
        PortOut SPU_SoundLoops, 1
        PortIn R3, SPU_SoundLength
        IntSub R3, 1
        PortOut SPU_SoundLoopEnd, R3
        PortOut SPU_SoundLoopStart, R2
        Return

; Sine and cosine of R1 (radians, float) -> R0 = sine, R1 = cosine.
DemoSinCos:
        Move R0, R1
        Sin R0
        FloatAdd R1, 1.5707964
        Sin R1
        Return

; Starts a frame: opaque clear with R1 as the colour (0xAABBGGRR), normal blending,
; white multiply colour.
DemoBeginFrame:
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        PortOut GPU_ClearColor, R1
        PortOut GPU_Command, GPU_Clear
        Return
