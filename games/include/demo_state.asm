; The demo games' state machine and frame count (needs demo_lib.asm). Each game keeps, in
; words of its own RAM layout, G_State (the state it is in), G_Timer (frames spent in that
; state) and G_Frames (frames since power on).

; R0 = new state; restarts the state's frame count.
DemoSetState:
        Move [G_State], R0
        Move R0, 0
        Move [G_Timer], R0
        Return

; Counts the frame just drawn and waits for the next one. Changes R0.
DemoNextFrame:
        Move R0, [G_Timer]
        IntAdd R0, 1
        Move [G_Timer], R0
        Move R0, [G_Frames]
        IntAdd R0, 1
        Move [G_Frames], R0
        Wait
        Return
