/*
 * Fills each GlFunctions pointer by asking the frontend's lookup function for the entry point by
 * its GL name. Every name is looked up even after a miss. The first missing name goes to missing,
 * and the result is false. A null lookup leaves every pointer null and names glGetString.
 */
#include "core/GlFunctions.h"

#include <type_traits>

namespace core {

bool GlFunctions::Load(retro_hw_get_proc_address_t lookup, std::string& missing) {
    bool complete = true;
    // auto& gives each member its own pointer type, which the cast below takes from the member's
    // declaration.
    auto find = [&](auto& entry, const char* name) {
        retro_proc_address_t address = lookup ? lookup(name) : nullptr;
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
        // complete is tested so that missing keeps the first name that failed, not the last.
        if (!address && complete) {
            complete = false;
            missing = name;
        }
    };
    find(GetString, "glGetString");
    find(GetError, "glGetError");
    find(Enable, "glEnable");
    find(Viewport, "glViewport");
    find(BlendFunc, "glBlendFunc");
    find(BlendEquation, "glBlendEquation");
    find(CreateShader, "glCreateShader");
    find(ShaderSource, "glShaderSource");
    find(CompileShader, "glCompileShader");
    find(GetShaderiv, "glGetShaderiv");
    find(GetShaderInfoLog, "glGetShaderInfoLog");
    find(DeleteShader, "glDeleteShader");
    find(CreateProgram, "glCreateProgram");
    find(AttachShader, "glAttachShader");
    find(DetachShader, "glDetachShader");
    find(LinkProgram, "glLinkProgram");
    find(GetProgramiv, "glGetProgramiv");
    find(GetProgramInfoLog, "glGetProgramInfoLog");
    find(DeleteProgram, "glDeleteProgram");
    find(UseProgram, "glUseProgram");
    find(GetAttribLocation, "glGetAttribLocation");
    find(GetUniformLocation, "glGetUniformLocation");
    find(Uniform1i, "glUniform1i");
    find(Uniform4f, "glUniform4f");
    find(GenVertexArrays, "glGenVertexArrays");
    find(BindVertexArray, "glBindVertexArray");
    find(DeleteVertexArrays, "glDeleteVertexArrays");
    find(GenBuffers, "glGenBuffers");
    find(BindBuffer, "glBindBuffer");
    find(BufferData, "glBufferData");
    find(BufferSubData, "glBufferSubData");
    find(DeleteBuffers, "glDeleteBuffers");
    find(VertexAttribPointer, "glVertexAttribPointer");
    find(EnableVertexAttribArray, "glEnableVertexAttribArray");
    find(DrawElements, "glDrawElements");
    find(ActiveTexture, "glActiveTexture");
    find(GenTextures, "glGenTextures");
    find(BindTexture, "glBindTexture");
    find(TexImage2D, "glTexImage2D");
    find(TexParameteri, "glTexParameteri");
    find(DeleteTextures, "glDeleteTextures");
    find(BindFramebuffer, "glBindFramebuffer");
    return complete;
}

}  // namespace core
