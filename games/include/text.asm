; Text and rectangles on the Pixon32 screen, for any program whose selected texture holds the
; font of the BIOS texture (the picture bios_texture draws: the BIOS uses it as texture -1,
; a cartridge may pack it as one of its own textures).
;
; Layout of that texture: printable ASCII 32 to 126 in 8 x 16 cells, 16 cells to a row from
; the top-left corner; a 4 x 4 white block at (128, 0).
;
; TextSetup defines, on the selected texture, region c for every printable character c and
; region TXT_RegionWhite for the white texel. Strings are one word per character ending
; with 0 (what .string makes). Routines take their arguments in R4 to R8 and keep every
; register they do not return a result in. They draw with the GPU's current multiply colour,
; except TextFillRect, which sets it.

.const TXT_CellWidth = 8
.const TXT_CellHeight = 16
.const TXT_Columns = 16
.const TXT_FirstChar = 32
.const TXT_LastChar = 126
.const TXT_WhiteX = 129            ; the inner texel of the white block
.const TXT_WhiteY = 1
.const TXT_RegionWhite = 1

; Defines the glyph regions and the white region on the selected texture.
TextSetup:
        Push R4
        Push R5
        Push R6
        Move R4, TXT_FirstChar
.glyph: PortOut GPU_RegionIndex, R4
        Move R5, R4
        IntSub R5, TXT_FirstChar
        Move R6, R5
        BitAnd R5, TXT_Columns - 1
        Shift R6, -4                ; row = index / 16
        IntMul R5, TXT_CellWidth
        IntMul R6, TXT_CellHeight
        PortOut GPU_MinX, R5
        PortOut GPU_MinY, R6
        PortOut GPU_HotspotX, R5
        PortOut GPU_HotspotY, R6
        IntAdd R5, TXT_CellWidth - 1
        IntAdd R6, TXT_CellHeight - 1
        PortOut GPU_MaxX, R5
        PortOut GPU_MaxY, R6
        IntAdd R4, 1
        Move R5, R4
        IntLessOrEqual R5, TXT_LastChar
        JumpIfTrue R5, .glyph
        PortOut GPU_RegionIndex, TXT_RegionWhite
        PortOut GPU_MinX, TXT_WhiteX
        PortOut GPU_MinY, TXT_WhiteY
        PortOut GPU_MaxX, TXT_WhiteX
        PortOut GPU_MaxY, TXT_WhiteY
        PortOut GPU_HotspotX, TXT_WhiteX
        PortOut GPU_HotspotY, TXT_WhiteY
        Pop R6
        Pop R5
        Pop R4
        Return

; Draws the string at R4 with its top-left corner at (R5, R6). A newline (10) starts the next
; line at the first x. Returns R5 = the x after the last character.
DrawText:
        Push R7
        Move R7, 1
        Call DrawTextScaled
        Pop R7
        Return

; As DrawText, each glyph scaled by the whole number R7 (1 to 8); advances 8 * R7 pixels per
; character and 16 * R7 per line.
DrawTextScaled:
        Push R4
        Push R6
        Push R8
        Push R9
        Push R10
        Push R7
        Move R10, R5                ; where lines start
        Move R9, R7                 ; the scale, as a float, for the GPU
        IntToFloat R9
        PortOut GPU_ScaleX, R9
        PortOut GPU_ScaleY, R9
.next:  Move R8, [R4]
        JumpIfFalse R8, .done
        IntAdd R4, 1
        Move R9, R8
        IntEqual R9, 10
        JumpIfTrue R9, .newline
        Move R9, R8
        IntEqual R9, ' '
        JumpIfTrue R9, .advance     ; spaces cost nothing to draw
        Move R9, R8                 ; anything unprintable shows as '?'
        IntLess R9, TXT_FirstChar
        JumpIfTrue R9, .unknown
        Move R9, R8
        IntGreater R9, TXT_LastChar
        JumpIfFalse R9, .draw
.unknown:
        Move R8, '?'
.draw:  PortOut GPU_RegionIndex, R8
        PortOut GPU_DrawX, R5
        PortOut GPU_DrawY, R6
        Move R9, R7
        IntEqual R9, 1
        JumpIfFalse R9, .scaled
        PortOut GPU_Command, GPU_Draw
        Jump .advance
.scaled:
        PortOut GPU_Command, GPU_DrawScaled
.advance:
        Move R9, R7
        IntMul R9, TXT_CellWidth
        IntAdd R5, R9
        Jump .next
.newline:
        Move R5, R10
        Move R9, R7
        IntMul R9, TXT_CellHeight
        IntAdd R6, R9
        Jump .next
.done:  PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        Pop R7
        Pop R10
        Pop R9
        Pop R8
        Pop R6
        Pop R4
        Return

; Returns R8 = the number of characters of the string at R4.
TextLength:
        Push R4
        Push R9
        Move R8, 0
.loop:  Move R9, [R4]
        JumpIfFalse R9, .done
        IntAdd R8, 1
        IntAdd R4, 1
        Jump .loop
.done:  Pop R9
        Pop R4
        Return

; Draws the one-line string at R4 centred on the screen at height R6, scaled by R7.
; Returns R5 = the x after the last character.
DrawTextCentered:
        Push R8
        Call TextLength
        IntMul R8, TXT_CellWidth
        IntMul R8, R7
        Move R5, SCREEN_Width
        IntSub R5, R8
        Shift R5, -1
        Call DrawTextScaled
        Pop R8
        Return

; Draws R4 as eight hexadecimal digits at (R5, R6). Returns R5 = the x after them.
DrawHex:
        Push R4
        Push R7
        Push R8
        Move R8, 8
.digit: Move R7, R4
        Shift R7, -28               ; the top nibble
        Move R7, [R7 + TextHexDigits]
        Call TextGlyph
        Shift R4, 4
        IntSub R8, 1
        JumpIfTrue R8, .digit
        Pop R8
        Pop R7
        Pop R4
        Return

; Draws R4 as a signed decimal number at (R5, R6). Returns R5 = the x after it.
DrawDecimal:
        Push R4
        Push R7
        Push R8
        Push R9
        Move R9, R4                 ; remembers the sign
        Move R8, R4
        IntLess R8, 0
        JumpIfTrue R8, .counting
        IntNegate R4                ; count on the negative side, where -2147483648 fits
.counting:
        Move R8, 0                  ; digits pushed
.split: Move R7, R4
        IntMod R7, 10               ; 0 to -9
        IntNegate R7
        IntAdd R7, '0'
        Push R7
        IntAdd R8, 1
        IntDiv R4, 10
        JumpIfTrue R4, .split
        IntLess R9, 0
        JumpIfFalse R9, .print
        Move R7, '-'
        Call TextGlyph
.print: Pop R7
        Call TextGlyph
        IntSub R8, 1
        JumpIfTrue R8, .print
        Pop R9
        Pop R8
        Pop R7
        Pop R4
        Return

; Draws character R7 unscaled at (R5, R6) and moves R5 on by one cell.
TextGlyph:
        PortOut GPU_RegionIndex, R7
        PortOut GPU_DrawX, R5
        PortOut GPU_DrawY, R6
        PortOut GPU_Command, GPU_Draw
        IntAdd R5, TXT_CellWidth
        Return

; Fills the rectangle at (R4, R5) of width R6 and height R7 with colour R8 (0xAABBGGRR),
; which stays the multiply colour afterwards.
TextFillRect:
        Push R9
        PortOut GPU_MultiplyColor, R8
        PortOut GPU_RegionIndex, TXT_RegionWhite
        PortOut GPU_DrawX, R4
        PortOut GPU_DrawY, R5
        Move R9, R6
        IntToFloat R9
        PortOut GPU_ScaleX, R9
        Move R9, R7
        IntToFloat R9
        PortOut GPU_ScaleY, R9
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        Pop R9
        Return

TextHexDigits:
        .word '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'
