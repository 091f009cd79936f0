#include "tools/asm/Isa.h"

#include <strings.h>

namespace p32asm {

const std::vector<InstructionInfo>& Instructions() {
    using F = OperandForm;
    namespace Op = P32::Opcode;
    static const std::vector<InstructionInfo> table = {
        {"Halt", Op::Halt, F::None, false},
        {"Wait", Op::Wait, F::None, false},
        {"Jump", Op::Jump, F::Target, false},
        {"Call", Op::Call, F::Target, false},
        {"Return", Op::Return, F::None, false},
        {"JumpIfTrue", Op::JumpIfTrue, F::RegValue, false},
        {"JumpIfFalse", Op::JumpIfFalse, F::RegValue, false},
        {"IntEqual", Op::IntEqual, F::RegValue, false},
        {"IntNotEqual", Op::IntNotEqual, F::RegValue, false},
        {"IntGreater", Op::IntGreater, F::RegValue, false},
        {"IntGreaterOrEqual", Op::IntGreaterOrEqual, F::RegValue, false},
        {"IntLess", Op::IntLess, F::RegValue, false},
        {"IntLessOrEqual", Op::IntLessOrEqual, F::RegValue, false},
        {"FloatEqual", Op::FloatEqual, F::RegValue, true},
        {"FloatNotEqual", Op::FloatNotEqual, F::RegValue, true},
        {"FloatGreater", Op::FloatGreater, F::RegValue, true},
        {"FloatGreaterOrEqual", Op::FloatGreaterOrEqual, F::RegValue, true},
        {"FloatLess", Op::FloatLess, F::RegValue, true},
        {"FloatLessOrEqual", Op::FloatLessOrEqual, F::RegValue, true},
        {"Move", Op::Move, F::Move, false},
        {"LoadAddress", Op::LoadAddress, F::LoadAddress, false},
        {"Push", Op::Push, F::Reg, false},
        {"Pop", Op::Pop, F::Reg, false},
        {"PortIn", Op::PortIn, F::PortIn, false},
        {"PortOut", Op::PortOut, F::PortOut, false},
        {"CopyString", Op::CopyString, F::None, false},
        {"FillString", Op::FillString, F::None, false},
        {"CompareString", Op::CompareString, F::Reg, false},
        {"IntToFloat", Op::IntToFloat, F::Reg, false},
        {"FloatToInt", Op::FloatToInt, F::Reg, false},
        {"IntToBool", Op::IntToBool, F::Reg, false},
        {"FloatToBool", Op::FloatToBool, F::Reg, false},
        {"BitNot", Op::BitNot, F::Reg, false},
        {"BitAnd", Op::BitAnd, F::RegValue, false},
        {"BitOr", Op::BitOr, F::RegValue, false},
        {"BitXor", Op::BitXor, F::RegValue, false},
        {"BoolNot", Op::BoolNot, F::Reg, false},
        {"Shift", Op::Shift, F::RegValue, false},
        {"IntAdd", Op::IntAdd, F::RegValue, false},
        {"IntSub", Op::IntSub, F::RegValue, false},
        {"IntMul", Op::IntMul, F::RegValue, false},
        {"IntDiv", Op::IntDiv, F::RegValue, false},
        {"IntMod", Op::IntMod, F::RegValue, false},
        {"IntNegate", Op::IntNegate, F::Reg, false},
        {"IntMin", Op::IntMin, F::RegValue, false},
        {"IntMax", Op::IntMax, F::RegValue, false},
        {"IntAbs", Op::IntAbs, F::Reg, false},
        {"FloatAdd", Op::FloatAdd, F::RegValue, true},
        {"FloatSub", Op::FloatSub, F::RegValue, true},
        {"FloatMul", Op::FloatMul, F::RegValue, true},
        {"FloatDiv", Op::FloatDiv, F::RegValue, true},
        {"FloatMod", Op::FloatMod, F::RegValue, true},
        {"FloatNegate", Op::FloatNegate, F::Reg, false},
        {"FloatMin", Op::FloatMin, F::RegValue, true},
        {"FloatMax", Op::FloatMax, F::RegValue, true},
        {"FloatAbs", Op::FloatAbs, F::Reg, false},
        {"Floor", Op::Floor, F::Reg, false},
        {"Ceil", Op::Ceil, F::Reg, false},
        {"Round", Op::Round, F::Reg, false},
        {"Sin", Op::Sin, F::Reg, false},
        {"Acos", Op::Acos, F::Reg, false},
        {"Atan2", Op::Atan2, F::RegReg, false},
        {"Log", Op::Log, F::Reg, false},
        {"Pow", Op::Pow, F::RegReg, false},
    };
    return table;
}

const InstructionInfo* FindInstruction(const std::string& mnemonic) {
    for (const InstructionInfo& info : Instructions())
        if (strcasecmp(info.name, mnemonic.c_str()) == 0) return &info;
    return nullptr;
}

const std::vector<PredefinedName>& PredefinedNames() {
    using namespace P32;
    auto fault = [](CPUFault code) { return static_cast<uint32_t>(code); };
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
        {"FAULT_BadMemoryRead", fault(CPUFault::BadMemoryRead)},
        {"FAULT_BadMemoryWrite", fault(CPUFault::BadMemoryWrite)},
        {"FAULT_BadPortRead", fault(CPUFault::BadPortRead)},
        {"FAULT_BadPortWrite", fault(CPUFault::BadPortWrite)},
        {"FAULT_StackFull", fault(CPUFault::StackFull)},
        {"FAULT_StackEmpty", fault(CPUFault::StackEmpty)},
        {"FAULT_DivideByZero", fault(CPUFault::DivideByZero)},
        {"FAULT_AcosDomain", fault(CPUFault::AcosDomain)},
        {"FAULT_Atan2Origin", fault(CPUFault::Atan2Origin)},
        {"FAULT_LogDomain", fault(CPUFault::LogDomain)},
        {"FAULT_PowDomain", fault(CPUFault::PowDomain)},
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
    return names;
}

}  // namespace p32asm
