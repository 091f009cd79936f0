; A high-score table of five entries kept on the memory card (needs demo_lib.asm).
;
; Card layout: word 0 = DEMO_ScoreMagic, word 1 = layout version (1), then five entries of
; four words: score, date (timer format), time of day in seconds, reserved (0). Best first.
; A card without the magic word (a new card) counts as an empty table and is written on the
; first score that enters it. Without a card the table lives in RAM until power off.

.const DEMO_ScoreMagic = 0x53434F52     ; "SCOR"
.const DEMO_ScoreVersion = 1
.const DEMO_ScoreCount = 5
.const DEMO_ScoreWords = 20             ; 5 entries of 4 words
.const DEMO_Scores = 0x0E00             ; the table in RAM
.const DEMO_ScoreLast = 0x0E20          ; rank of the latest entry, -1 when none

; Fills the RAM table from the card, or empties it.
DemoScoresLoad:
        Move R0, -1
        Move [DEMO_ScoreLast], R0
        Move R11, DEMO_ScoreWords
        Move R12, 0
        Move R13, DEMO_Scores
        FillString
        PortIn R0, MEM_Connected
        JumpIfFalse R0, .done
        Move R0, [CARD_Start]
        IntEqual R0, DEMO_ScoreMagic
        JumpIfFalse R0, .done
        Move R11, DEMO_ScoreWords
        Move R12, CARD_Start + 2
        Move R13, DEMO_Scores
        CopyString
.done:  Return

; R1 = a final score -> R0 = its rank (0 = best) or -1 when it does not enter the table.
; The new table is written to the card at once; the console saves the card file at the end
; of the frame.
DemoScoresInsert:
        Move R2, 0
        Move R3, DEMO_Scores
.find:  Move R4, R2
        IntLess R4, DEMO_ScoreCount
        JumpIfFalse R4, .none
        Move R4, R1
        Move R5, [R3]
        IntGreater R4, R5
        JumpIfTrue R4, .found
        IntAdd R2, 1
        IntAdd R3, 4
        Jump .find
.none:  Move R0, -1
        Move [DEMO_ScoreLast], R0
        Return
.found: ; Move the entries below down by one, last word first.
        Move R11, DEMO_ScoreCount - 1
        IntSub R11, R2
        Shift R11, 2
        Move R12, DEMO_Scores + DEMO_ScoreWords - 5
        Move R13, DEMO_Scores + DEMO_ScoreWords - 1
.move:  JumpIfFalse R11, .place
        Move R4, [R12]
        Move [R13], R4
        IntSub R12, 1
        IntSub R13, 1
        IntSub R11, 1
        Jump .move
.place: Move [R3], R1
        PortIn R4, TIM_CurrentDate
        Move [R3 + 1], R4
        PortIn R4, TIM_CurrentTime
        Move [R3 + 2], R4
        Move R4, 0
        Move [R3 + 3], R4
        Move [DEMO_ScoreLast], R2
        PortIn R4, MEM_Connected
        JumpIfFalse R4, .done
        Move R4, DEMO_ScoreMagic
        Move [CARD_Start], R4
        Move R4, DEMO_ScoreVersion
        Move [CARD_Start + 1], R4
        Move R11, DEMO_ScoreWords
        Move R12, DEMO_Scores
        Move R13, CARD_Start + 2
        CopyString
.done:  Move R0, R2
        Return

; Draws the table at R2 = x, R3 = y (scale 2, 20 pixels a row); the latest entry is yellow.
; Empty entries show dashes.
DemoScoresDraw:
        Push R7
        Push R8
        Push R9
        Push R10
        Move R7, 0                  ; rank
        Move R8, R2
        Move R9, R3
.row:   Move R10, 0xFFFFFFFF
        Move R0, [DEMO_ScoreLast]
        IntEqual R0, R7
        JumpIfFalse R0, .tint
        Move R10, 0xFF40F0FF        ; yellow
.tint:  PortOut GPU_MultiplyColor, R10
        Move R1, R7
        IntAdd R1, 1
        Move R2, R8
        Move R3, R9
        Move R4, 2
        Move R5, 1
        Call DemoDrawNumber
        Move R1, DemoScoreDot
        Move R2, R8
        IntAdd R2, 16
        Move R3, R9
        Move R4, 2
        Call DemoDrawText
        Move R10, R7
        Shift R10, 2
        IntAdd R10, DEMO_Scores
        Move R1, [R10]
        JumpIfTrue R1, .filled
        Move R1, DemoScoreEmpty
        Move R2, R8
        IntAdd R2, 48
        Move R3, R9
        Move R4, 2
        Call DemoDrawText
        Jump .next
.filled:
        Move R2, R8
        IntAdd R2, 48
        Move R3, R9
        Move R4, 2
        Move R5, 6
        Call DemoDrawNumber
        Move R1, [R10 + 1]
        Call DemoDateText
        Move R1, R0
        Move R2, R8
        IntAdd R2, 176
        Move R3, R9
        Move R4, 2
        Call DemoDrawText
.next:  IntAdd R9, 20
        IntAdd R7, 1
        Move R0, R7
        IntLess R0, DEMO_ScoreCount
        JumpIfTrue R0, .row
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        Pop R10
        Pop R9
        Pop R8
        Pop R7
        Return

DemoScoreDot:   .string "."
DemoScoreEmpty: .string "------  ----------"

; Draws "GAME OVER", and under it "A NEW HIGH SCORE!" when the last game entered the table.
; R1 = the rank it took, -1 when none.
DemoDrawGameOver:
        Push R7
        Move R7, R1
        Move R1, DemoTextOver
        Move R3, 120
        Move R4, 4
        Call DemoDrawCentered
        IntLess R7, 0
        JumpIfTrue R7, .done
        Move R1, DemoTextNew
        Move R3, 176
        Move R4, 2
        Call DemoDrawCentered
.done:  Pop R7
        Return

; The title screen's lower part: "BEST SCORES", the table under it, and "PRESS START"
; blinking twice a second. R1 = frames since power on.
DemoDrawTitleScores:
        Push R7
        Move R7, R1
        Move R1, DemoTextBest
        Move R3, 112
        Move R4, 2
        Call DemoDrawCentered
        Move R2, 128
        Move R3, 144
        Call DemoScoresDraw
        BitAnd R7, 16
        JumpIfTrue R7, .done
        Move R1, DemoTextPress
        Move R3, 300
        Move R4, 2
        Call DemoDrawCentered
.done:  Pop R7
        Return

DemoTextOver:   .string "GAME OVER"
DemoTextNew:    .string "A NEW HIGH SCORE!"
DemoTextBest:   .string "BEST SCORES"
DemoTextPress:  .string "PRESS START"
