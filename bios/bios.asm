; The Pixon32 standard BIOS.
;
; Word 0 is where the CPU goes on a fault (R0 the fault code, R1 the address after the
; faulting instruction, R2 the instruction, R3 its immediate); word 4 is where it starts after
; power-on. Start-up shows the logo with the chime for 1.5 seconds (Start or A on any gamepad
; cuts it short), then starts the cartridge at its first word, or asks for one until it is
; there. Before the cartridge runs, everything the BIOS changed is put back as it was at
; power-on: registers, the RAM it used, GPU and SPU registers, the BIOS texture's regions.

.org BIOS_Start
        Jump FaultScreen
        .word 0, 0
        Jump PowerOn

.include "../games/include/text.asm"

.const BIOS_LogoFrames = 90          ; 1.5 seconds
.const BIOS_StackWords = 256         ; the top of RAM that the BIOS's calls may have written
.const BIOS_RegionCount = 127        ; regions 0 to 126 of the BIOS texture are ours

; Where the pictures sit in the BIOS texture (bios/BiosTexture.h draws them there).
.const REGION_Logo = 2
.const REGION_Cartridge = 3
.const REGION_Error = 4
.const LOGO_Width = 246
.const LOGO_Height = 42
.const LOGO_TextureY = 128
.const ICON_Size = 32
.const CARTRIDGE_TextureX = 160
.const ERROR_TextureX = 192

; Screen layout.
.const LOGO_X = (SCREEN_Width - LOGO_Width) / 2
.const LOGO_Y = 140
.const BAR_X = (SCREEN_Width - 8 * 16 + 4) / 2
.const BAR_Y = 200

; Colours, 0xAABBGGRR.
.const COLOR_Night = 0xFF301414
.const COLOR_Fault = 0xFF1A1460
.const COLOR_White = 0xFFFFFFFF
.const COLOR_Light = 0xFFE0D8D0
.const COLOR_Grey = 0xFF988E86
.const COLOR_Yellow = 0xFF60E0FF

; ---- power-on ------------------------------------------------------------------------------

PowerOn:
        Call BiosSetupGpu
        PortOut SPU_ChannelIndex, 0
        PortOut SPU_ChannelSound, -1
        PortOut SPU_ChannelVolume, 1.0
        PortOut SPU_Command, SPU_PlayChannel
        Move R10, 0                     ; frames of the logo shown
.frame: Call DrawLogoScreen
        Call SkipPressed
        JumpIfTrue R4, .done
        Wait
        IntAdd R10, 1
        Move R4, R10
        IntLess R4, BIOS_LogoFrames
        JumpIfTrue R4, .frame
.done:  PortOut SPU_Command, SPU_StopAll
        Move R10, 0                     ; frames spent asking for a cartridge
.check: PortIn R4, CAR_Connected
        JumpIfTrue R4, StartCartridge
        Call DrawInsertScreen
        Wait
        IntAdd R10, 1
        Jump .check

; Puts back what the BIOS changed and jumps to the cartridge's first word at the start of a
; fresh frame, with the whole pixel budget and cycle allowance for the cartridge.
StartCartridge:
        PortOut SPU_Command, SPU_StopAll
        PortOut SPU_ChannelIndex, 0
        PortOut SPU_ChannelSound, -1
        PortOut SPU_ChannelVolume, 0.5
        PortOut SPU_ChannelSpeed, 1.0
        PortOut SPU_ChannelLoops, 0
        PortOut SPU_ChannelPosition, 0
        PortOut SPU_GlobalVolume, 1.0
        PortOut SPU_SoundIndex, -1
        PortOut INP_SelectedGamepad, 0
        PortOut GPU_TextureIndex, -1
        Move R4, 0
.region:
        PortOut GPU_RegionIndex, R4
        PortOut GPU_MinX, 0
        PortOut GPU_MinY, 0
        PortOut GPU_MaxX, 0
        PortOut GPU_MaxY, 0
        PortOut GPU_HotspotX, 0
        PortOut GPU_HotspotY, 0
        IntAdd R4, 1
        Move R5, R4
        IntLess R5, BIOS_RegionCount
        JumpIfTrue R5, .region
        PortOut GPU_RegionIndex, 0
        PortOut GPU_MultiplyColor, 0xFFFFFFFF
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_DrawX, 0
        PortOut GPU_DrawY, 0
        PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        PortOut GPU_Angle, 0.0
        PortOut GPU_ClearColor, 0xFF000000
        PortOut GPU_Command, GPU_Clear
        Wait
        Move R11, BIOS_StackWords
        Move R12, 0
        Move R13, STACK_Top + 1 - BIOS_StackWords
        FillString
        Move R0, 0
        Move R1, 0
        Move R2, 0
        Move R3, 0
        Move R4, 0
        Move R5, 0
        Move R6, 0
        Move R7, 0
        Move R8, 0
        Move R9, 0
        Move R10, 0
        Move R11, 0
        Move R12, 0
        Move R13, 0
        Move R14, STACK_Top
        Move R15, STACK_Top
        Jump CART_Start

; R4 = 1 when Start or A is held on any gamepad, else 0.
SkipPressed:
        Push R5
        Move R5, 0
.pad:   PortOut INP_SelectedGamepad, R5
        PortIn R4, INP_Start
        IntGreater R4, 0
        JumpIfTrue R4, .done
        PortIn R4, INP_ButtonA
        IntGreater R4, 0
        JumpIfTrue R4, .done
        IntAdd R5, 1
        Move R4, R5
        IntLess R4, 4
        JumpIfTrue R4, .pad
.done:  PortOut INP_SelectedGamepad, 0
        Pop R5
        Return

; ---- screens (each takes the frame number in R10 and may change R4 to R9) ------------------

; The word mark fades in over its shadow while a row of coloured pixels lights up.
DrawLogoScreen:
        PortOut GPU_ClearColor, COLOR_Night
        PortOut GPU_Command, GPU_Clear
        Move R4, R10                    ; alpha = min(255, 16 * frame)
        IntMul R4, 16
        IntMin R4, 255
        Move R5, R4                     ; the shadow: black at half that alpha
        Shift R5, -1
        Shift R5, 24
        PortOut GPU_MultiplyColor, R5
        PortOut GPU_RegionIndex, REGION_Logo
        PortOut GPU_DrawX, LOGO_X + 4
        PortOut GPU_DrawY, LOGO_Y + 4
        PortOut GPU_Command, GPU_Draw
        Shift R4, 24
        BitOr R4, 0x00FFFFFF
        PortOut GPU_MultiplyColor, R4
        PortOut GPU_DrawX, LOGO_X
        PortOut GPU_DrawY, LOGO_Y
        PortOut GPU_Command, GPU_Draw
        Move R9, 0                      ; pixel k appears at frame 10 + 3k
.pixel: Move R5, R9
        IntMul R5, 3
        IntAdd R5, 10
        Move R6, R10
        IntGreaterOrEqual R6, R5
        JumpIfFalse R6, .name
        Move R4, R9
        IntMul R4, 16
        IntAdd R4, BAR_X
        Move R5, BAR_Y
        Move R6, 12
        Move R7, 12
        Move R8, [R9 + BarColors]
        Call TextFillRect
        IntAdd R9, 1
        Move R5, R9
        IntLess R5, 8
        JumpIfTrue R5, .pixel
.name:  PortOut GPU_MultiplyColor, COLOR_Grey
        Move R4, TextBiosName
        Move R6, 318
        Move R7, 1
        Call DrawTextCentered
        Return

; The logo above a bobbing cartridge and the request to insert one.
DrawInsertScreen:
        PortOut GPU_ClearColor, COLOR_Night
        PortOut GPU_Command, GPU_Clear
        PortOut GPU_MultiplyColor, COLOR_White
        PortOut GPU_RegionIndex, REGION_Logo
        PortOut GPU_DrawX, LOGO_X
        PortOut GPU_DrawY, 48
        PortOut GPU_Command, GPU_Draw
        Move R4, R10                    ; bob: 0 to 4 pixels and back every 32 frames
        BitAnd R4, 31
        Move R5, R4
        IntGreaterOrEqual R5, 16
        JumpIfFalse R5, .up
        IntNegate R4
        IntAdd R4, 32
.up:    Shift R4, -2
        IntAdd R4, 120
        PortOut GPU_RegionIndex, REGION_Cartridge
        PortOut GPU_ScaleX, 2.0
        PortOut GPU_ScaleY, 2.0
        PortOut GPU_DrawX, SCREEN_Width / 2 - ICON_Size
        PortOut GPU_DrawY, R4
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        Move R4, TextNoCartridge
        Move R6, 204
        Move R7, 2
        Call DrawTextCentered
        PortOut GPU_MultiplyColor, COLOR_Light
        Move R4, TextInsert
        Move R6, 248
        Move R7, 1
        Call DrawTextCentered
        PortOut GPU_MultiplyColor, COLOR_Grey
        Move R4, TextBiosName
        Move R6, 318
        Call DrawTextCentered
        Return

; ---- the fault handler ---------------------------------------------------------------------

; Shows the fault and waits. R0 to R3 keep the diagnosis for as long as the screen stays:
; nothing here writes them.
FaultScreen:
        PortOut SPU_Command, SPU_StopAll
        Call BiosSetupGpu
.frame: PortOut GPU_ClearColor, COLOR_Fault
        PortOut GPU_Command, GPU_Clear
        PortOut GPU_MultiplyColor, COLOR_White
        PortOut GPU_RegionIndex, REGION_Error
        PortOut GPU_ScaleX, 2.0
        PortOut GPU_ScaleY, 2.0
        PortOut GPU_DrawX, 40
        PortOut GPU_DrawY, 36
        PortOut GPU_Command, GPU_DrawScaled
        PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        Move R4, TextSystemError
        Move R5, 124
        Move R6, 40
        Move R7, 2
        Call DrawTextScaled
        PortOut GPU_MultiplyColor, COLOR_Light
        Move R4, TextStopped
        Move R5, 124
        Move R6, 76
        Call DrawText
        PortOut GPU_MultiplyColor, COLOR_Yellow
        Move R4, R0
        Call FaultName
        Move R5, 40
        Move R6, 130
        Move R7, 2
        Call DrawTextScaled
        PortOut GPU_MultiplyColor, COLOR_White
        Move R4, TextFaultCode
        Move R5, 40
        Move R6, 170
        Call DrawText
        Move R4, R0
        Call DrawDecimal
        Move R4, TextR1
        Move R5, 40
        Move R6, 206
        Call DrawText
        Move R4, R1
        Call DrawHex
        Move R4, TextR1Note
        Call DrawText
        Move R4, TextR2
        Move R5, 40
        Move R6, 226
        Call DrawText
        Move R4, R2
        Call DrawHex
        Move R4, TextR2Note
        Call DrawText
        Move R4, TextR3
        Move R5, 40
        Move R6, 246
        Call DrawText
        Move R4, R3
        Call DrawHex
        Move R4, TextR3Note
        Call DrawText
        PortOut GPU_MultiplyColor, COLOR_Grey
        Move R4, TextRestart
        Move R5, 40
        Move R6, 312
        Call DrawText
        Wait
        Jump .frame

; R4 = the name of fault code R4.
FaultName:
        Push R5
        Move R5, R4
        IntGreater R5, FAULT_PowDomain
        JumpIfTrue R5, .unknown
        Move R5, R4
        IntLess R5, 0
        JumpIfTrue R5, .unknown
        Move R4, [R4 + FaultNames]
        Pop R5
        Return
.unknown:
        Move R4, TextUnknownFault
        Pop R5
        Return

; ---- drawing set-up ------------------------------------------------------------------------

; Selects the BIOS texture with plain drawing state and defines the BIOS's regions on it.
BiosSetupGpu:
        PortOut GPU_TextureIndex, -1
        PortOut GPU_BlendMode, GPU_BlendAlpha
        PortOut GPU_MultiplyColor, COLOR_White
        PortOut GPU_ScaleX, 1.0
        PortOut GPU_ScaleY, 1.0
        PortOut GPU_Angle, 0.0
        Call TextSetup
        PortOut GPU_RegionIndex, REGION_Logo
        PortOut GPU_MinX, 0
        PortOut GPU_MinY, LOGO_TextureY
        PortOut GPU_MaxX, LOGO_Width - 1
        PortOut GPU_MaxY, LOGO_TextureY + LOGO_Height - 1
        PortOut GPU_HotspotX, 0
        PortOut GPU_HotspotY, LOGO_TextureY
        PortOut GPU_RegionIndex, REGION_Cartridge
        PortOut GPU_MinX, CARTRIDGE_TextureX
        PortOut GPU_MinY, 0
        PortOut GPU_MaxX, CARTRIDGE_TextureX + ICON_Size - 1
        PortOut GPU_MaxY, ICON_Size - 1
        PortOut GPU_HotspotX, CARTRIDGE_TextureX
        PortOut GPU_HotspotY, 0
        PortOut GPU_RegionIndex, REGION_Error
        PortOut GPU_MinX, ERROR_TextureX
        PortOut GPU_MinY, 0
        PortOut GPU_MaxX, ERROR_TextureX + ICON_Size - 1
        PortOut GPU_MaxY, ICON_Size - 1
        PortOut GPU_HotspotX, ERROR_TextureX
        PortOut GPU_HotspotY, 0
        Return

; ---- data ----------------------------------------------------------------------------------

BarColors:
        .word 0xFF4040FF, 0xFF309AFF, 0xFF40E0FF, 0xFF70E050
        .word 0xFFF0D040, 0xFFFF8040, 0xFFFF6090, 0xFFC060FF

FaultNames:
        .word FaultBadMemoryRead, FaultBadMemoryWrite, FaultBadPortRead, FaultBadPortWrite
        .word FaultStackFull, FaultStackEmpty, FaultDivideByZero, FaultAcosDomain
        .word FaultAtan2Origin, FaultLogDomain, FaultPowDomain

FaultBadMemoryRead:   .string "BadMemoryRead"
FaultBadMemoryWrite:  .string "BadMemoryWrite"
FaultBadPortRead:     .string "BadPortRead"
FaultBadPortWrite:    .string "BadPortWrite"
FaultStackFull:       .string "StackFull"
FaultStackEmpty:      .string "StackEmpty"
FaultDivideByZero:    .string "DivideByZero"
FaultAcosDomain:      .string "AcosDomain"
FaultAtan2Origin:     .string "Atan2Origin"
FaultLogDomain:       .string "LogDomain"
FaultPowDomain:       .string "PowDomain"
TextUnknownFault:     .string "Unknown fault"

TextBiosName:         .string "Pixon32 standard BIOS 1.0"
TextNoCartridge:      .string "No cartridge"
TextInsert:           .string "Insert a Pixon32 cartridge to play."
TextSystemError:      .string "System error"
TextStopped:          .string "The program stopped on a CPU fault."
TextFaultCode:        .string "Fault code "
TextR1:               .string "R1 = 0x"
TextR1Note:           .string "   address after the instruction"
TextR2:               .string "R2 = 0x"
TextR2Note:           .string "   instruction word"
TextR3:               .string "R3 = 0x"
TextR3Note:           .string "   immediate word"
TextRestart:          .string "Switch the console off and on again to restart."
