/*
 * Gives the assembler two lookups into the console's architecture definitions. The first resolves
 * a mnemonic against the console's instruction table. The second is the fixed list of names every
 * source may use. Port names are formed as a device's base port plus that port's offset within the
 * device. Command, blend, channel-state, fault and memory-map names carry their values directly.
 * The name list is a function-local static, built once and then shared by reference.
 */
#include "tools/asm/Isa.h"

#include <strings.h>

namespace p32asm {

// Linear scan in table order that returns the first entry whose name matches ignoring case.
// strcasecmp comes from POSIX <strings.h>, so 'MOVE', 'move' and 'Move' find the same entry. The
// result points into the table itself.
const InstructionInfo* FindInstruction(const std::string& mnemonic) {
    for (const InstructionInfo& info : P32::Instructions)
        if (strcasecmp(info.Name, mnemonic.c_str()) == 0) return &info;
    // A null result leaves the caller to report the unknown mnemonic.
    return nullptr;
}

// Each port entry adds a base from DevicePorts to an offset from that device's port enum; for
// example, TIM_FrameCounter is the timer's base plus FrameCounter.
const std::vector<PredefinedName>& PredefinedNames() {
    using namespace P32;
    // The vector is built on the first call, and C++ guarantees thread-safe initialisation for
    // local statics; later calls reuse it. For the fault entries, P32_FAULTS is expanded with
    // P32_FAULT_ENTRY as its argument. Each use of that entry macro stringises a name and joins it
    // to the literal "FAULT_", so a fault X with code c becomes {"FAULT_X", c}. The entry macro is
    // undefined straight after, so it cannot affect later code.
    static const std::vector<PredefinedName> names = {
        // Timer
        {"TIM_CurrentDate", DevicePorts::Timer + TimerPort::CurrentDate},
        {"TIM_CurrentTime", DevicePorts::Timer + TimerPort::CurrentTime},
        {"TIM_FrameCounter", DevicePorts::Timer + TimerPort::FrameCounter},
        {"TIM_CycleCounter", DevicePorts::Timer + TimerPort::CycleCounter},
        // Random number generator
        {"RNG_CurrentValue", DevicePorts::RNG + RNGPort::CurrentValue},
        // GPU ports
        {"GPU_Command", DevicePorts::GPU + GPUPort::Command},
        {"GPU_PixelBudget", DevicePorts::GPU + GPUPort::PixelBudget},
        {"GPU_ClearColor", DevicePorts::GPU + GPUPort::ClearColor},
        {"GPU_MultiplyColor", DevicePorts::GPU + GPUPort::MultiplyColor},
        {"GPU_BlendMode", DevicePorts::GPU + GPUPort::BlendMode},
        {"GPU_TextureIndex", DevicePorts::GPU + GPUPort::TextureIndex},
        {"GPU_RegionIndex", DevicePorts::GPU + GPUPort::RegionIndex},
        {"GPU_DrawX", DevicePorts::GPU + GPUPort::DrawX},
        {"GPU_DrawY", DevicePorts::GPU + GPUPort::DrawY},
        {"GPU_ScaleX", DevicePorts::GPU + GPUPort::ScaleX},
        {"GPU_ScaleY", DevicePorts::GPU + GPUPort::ScaleY},
        {"GPU_Angle", DevicePorts::GPU + GPUPort::Angle},
        {"GPU_MinX", DevicePorts::GPU + GPUPort::MinX},
        {"GPU_MinY", DevicePorts::GPU + GPUPort::MinY},
        {"GPU_MaxX", DevicePorts::GPU + GPUPort::MaxX},
        {"GPU_MaxY", DevicePorts::GPU + GPUPort::MaxY},
        {"GPU_HotspotX", DevicePorts::GPU + GPUPort::HotspotX},
        {"GPU_HotspotY", DevicePorts::GPU + GPUPort::HotspotY},
        // GPU commands and blend modes
        {"GPU_Clear", GPUCommand::Clear},
        {"GPU_Draw", GPUCommand::Draw},
        {"GPU_DrawScaled", GPUCommand::DrawScaled},
        {"GPU_DrawRotated", GPUCommand::DrawRotated},
        {"GPU_DrawScaledRotated", GPUCommand::DrawScaledRotated},
        {"GPU_BlendAlpha", GPUBlend::Alpha},
        {"GPU_BlendAdd", GPUBlend::Add},
        {"GPU_BlendSubtract", GPUBlend::Subtract},
        // SPU ports
        {"SPU_Command", DevicePorts::SPU + SPUPort::Command},
        {"SPU_GlobalVolume", DevicePorts::SPU + SPUPort::GlobalVolume},
        {"SPU_SoundIndex", DevicePorts::SPU + SPUPort::SoundIndex},
        {"SPU_ChannelIndex", DevicePorts::SPU + SPUPort::ChannelIndex},
        {"SPU_SoundLength", DevicePorts::SPU + SPUPort::SoundLength},
        {"SPU_SoundLoops", DevicePorts::SPU + SPUPort::SoundLoops},
        {"SPU_SoundLoopStart", DevicePorts::SPU + SPUPort::SoundLoopStart},
        {"SPU_SoundLoopEnd", DevicePorts::SPU + SPUPort::SoundLoopEnd},
        {"SPU_ChannelState", DevicePorts::SPU + SPUPort::ChannelState},
        {"SPU_ChannelSound", DevicePorts::SPU + SPUPort::ChannelSound},
        {"SPU_ChannelVolume", DevicePorts::SPU + SPUPort::ChannelVolume},
        {"SPU_ChannelSpeed", DevicePorts::SPU + SPUPort::ChannelSpeed},
        {"SPU_ChannelLoops", DevicePorts::SPU + SPUPort::ChannelLoops},
        {"SPU_ChannelPosition", DevicePorts::SPU + SPUPort::ChannelPosition},
        // SPU commands and channel states
        {"SPU_PlayChannel", SPUCommand::PlayChannel},
        {"SPU_PauseChannel", SPUCommand::PauseChannel},
        {"SPU_StopChannel", SPUCommand::StopChannel},
        {"SPU_PauseAll", SPUCommand::PauseAll},
        {"SPU_ResumeAll", SPUCommand::ResumeAll},
        {"SPU_StopAll", SPUCommand::StopAll},
        {"SPU_Stopped", ChannelState::Stopped},
        {"SPU_Paused", ChannelState::Paused},
        {"SPU_Playing", ChannelState::Playing},
        // Gamepad controller
        {"INP_SelectedGamepad", DevicePorts::Gamepads + GamepadPort::SelectedGamepad},
        {"INP_Connected", DevicePorts::Gamepads + GamepadPort::Connected},
        {"INP_Left", DevicePorts::Gamepads + GamepadPort::Left},
        {"INP_Right", DevicePorts::Gamepads + GamepadPort::Right},
        {"INP_Up", DevicePorts::Gamepads + GamepadPort::Up},
        {"INP_Down", DevicePorts::Gamepads + GamepadPort::Down},
        {"INP_Start", DevicePorts::Gamepads + GamepadPort::Start},
        {"INP_ButtonA", DevicePorts::Gamepads + GamepadPort::ButtonA},
        {"INP_ButtonB", DevicePorts::Gamepads + GamepadPort::ButtonB},
        {"INP_ButtonX", DevicePorts::Gamepads + GamepadPort::ButtonX},
        {"INP_ButtonY", DevicePorts::Gamepads + GamepadPort::ButtonY},
        {"INP_ButtonL", DevicePorts::Gamepads + GamepadPort::ButtonL},
        {"INP_ButtonR", DevicePorts::Gamepads + GamepadPort::ButtonR},
        // Cartridge controller
        {"CAR_Connected", DevicePorts::Cartridge + CartridgePort::Connected},
        {"CAR_ProgramSize", DevicePorts::Cartridge + CartridgePort::ProgramSize},
        {"CAR_TextureCount", DevicePorts::Cartridge + CartridgePort::TextureCount},
        {"CAR_SoundCount", DevicePorts::Cartridge + CartridgePort::SoundCount},
        // Memory-card controller
        {"MEM_Connected", DevicePorts::MemoryCard + MemoryCardPort::Connected},
    // CPU fault codes, as the fault handler finds them in R0
#define P32_FAULT_ENTRY(name, code) {"FAULT_" #name, code},
        P32_FAULTS(P32_FAULT_ENTRY)
#undef P32_FAULT_ENTRY
        // Memory map
        {"RAM_Start", MemoryMap::RamStart},
        {"RAM_Words", MemoryMap::RamWords},
        {"BIOS_Start", MemoryMap::BiosStart},
        {"CART_Start", MemoryMap::CartridgeStart},
        {"CARD_Start", MemoryMap::MemoryCardStart},
        {"CARD_Words", MemoryMap::MemoryCardWords},
        {"STACK_Top", MemoryMap::StackTop},
        {"SCREEN_Width", static_cast<uint32_t>(Screen::Width)},
        {"SCREEN_Height", static_cast<uint32_t>(Screen::Height)},
    };
    // Returned by reference, so every caller sees the one shared vector rather than a copy.
    return names;
}

}  // namespace p32asm
