; Session probe cartridge: every frame the whole screen shows player 1's A button, red while
; it is held and green otherwise, so a test can see input reach the core and the picture
; reach the window.

Frame:
        PortOut INP_SelectedGamepad, 0
        PortIn R0, INP_ButtonA           ; frames held, or minus frames since release
        IntGreater R0, 0
        Move R1, 0xFF00C000             ; green (0xAABBGGRR)
        JumpIfFalse R0, Show
        Move R1, 0xFF0000C0             ; red
Show:
        PortOut GPU_ClearColor, R1
        PortOut GPU_Command, GPU_Clear
        Wait
        Jump Frame
