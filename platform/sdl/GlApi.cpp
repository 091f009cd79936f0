/*
 * Holds one function pointer per OpenGL entry point in namespace gl, which LoadOpenGL fills by
 * asking SDL for each address by name. Any name SDL cannot supply is logged to stderr and added to
 * a comma-separated list that MissingGlNames hands back. The pointers are global and shared by
 * every caller, and none may be called before LoadOpenGL has resolved it.
 */
#include "platform/GlApi.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace gl {

// Each pointer has static storage, so it starts null and stays null until LoadOpenGL resolves it;
// one still null after a failed load must not be called.
PFNGLCREATESHADERPROC CreateShader;
PFNGLSHADERSOURCEPROC ShaderSource;
PFNGLCOMPILESHADERPROC CompileShader;
PFNGLGETSHADERIVPROC GetShaderiv;
PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
PFNGLDELETESHADERPROC DeleteShader;
PFNGLCREATEPROGRAMPROC CreateProgram;
PFNGLATTACHSHADERPROC AttachShader;
PFNGLBINDATTRIBLOCATIONPROC BindAttribLocation;
PFNGLLINKPROGRAMPROC LinkProgram;
PFNGLUSEPROGRAMPROC UseProgram;
PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
PFNGLUNIFORM1IPROC Uniform1i;
PFNGLUNIFORM1FPROC Uniform1f;
PFNGLUNIFORM2FPROC Uniform2f;
PFNGLUNIFORM4FPROC Uniform4f;
PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
PFNGLBINDVERTEXARRAYPROC BindVertexArray;
PFNGLGENBUFFERSPROC GenBuffers;
PFNGLBINDBUFFERPROC BindBuffer;
PFNGLBUFFERDATAPROC BufferData;
PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
PFNGLACTIVETEXTUREPROC ActiveTexture;
PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate;
PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;

}  // namespace gl

namespace {

// Names not found during the most recent LoadOpenGL, in the order they were tried; MissingGlNames
// returns a reference to this same string.
std::string missingNames;

// The cast gives SDL's untyped address the exact pointer type of the target. A null result is both
// printed and appended, so missing glBindVertexArray and glBlitFramebuffer yield
// "glBindVertexArray, glBlitFramebuffer".
template <typename Pointer>
void Resolve(Pointer& target, const char* name) {
    target = reinterpret_cast<Pointer>(SDL_GL_GetProcAddress(name));
    if (target) return;
    fprintf(stderr, "OpenGL: missing %s\n", name);
    // The separator goes only between names, never before the first.
    if (!missingNames.empty()) missingNames += ", ";
    missingNames += name;
}

}  // namespace

bool LoadOpenGL() {
    // Cleared so that a repeated load reports only its own misses.
    missingNames.clear();
    // Every name is tried even after a miss, so the log and the list name all of them at once.
    Resolve(gl::CreateShader, "glCreateShader");
    Resolve(gl::ShaderSource, "glShaderSource");
    Resolve(gl::CompileShader, "glCompileShader");
    Resolve(gl::GetShaderiv, "glGetShaderiv");
    Resolve(gl::GetShaderInfoLog, "glGetShaderInfoLog");
    Resolve(gl::DeleteShader, "glDeleteShader");
    Resolve(gl::CreateProgram, "glCreateProgram");
    Resolve(gl::AttachShader, "glAttachShader");
    Resolve(gl::BindAttribLocation, "glBindAttribLocation");
    Resolve(gl::LinkProgram, "glLinkProgram");
    Resolve(gl::UseProgram, "glUseProgram");
    Resolve(gl::GetUniformLocation, "glGetUniformLocation");
    Resolve(gl::Uniform1i, "glUniform1i");
    Resolve(gl::Uniform1f, "glUniform1f");
    Resolve(gl::Uniform2f, "glUniform2f");
    Resolve(gl::Uniform4f, "glUniform4f");
    Resolve(gl::GenVertexArrays, "glGenVertexArrays");
    Resolve(gl::BindVertexArray, "glBindVertexArray");
    Resolve(gl::GenBuffers, "glGenBuffers");
    Resolve(gl::BindBuffer, "glBindBuffer");
    Resolve(gl::BufferData, "glBufferData");
    Resolve(gl::EnableVertexAttribArray, "glEnableVertexAttribArray");
    Resolve(gl::VertexAttribPointer, "glVertexAttribPointer");
    Resolve(gl::ActiveTexture, "glActiveTexture");
    Resolve(gl::GenFramebuffers, "glGenFramebuffers");
    Resolve(gl::BindFramebuffer, "glBindFramebuffer");
    Resolve(gl::FramebufferTexture2D, "glFramebufferTexture2D");
    Resolve(gl::CheckFramebufferStatus, "glCheckFramebufferStatus");
    Resolve(gl::DeleteFramebuffers, "glDeleteFramebuffers");
    Resolve(gl::BlendFuncSeparate, "glBlendFuncSeparate");
    Resolve(gl::BlitFramebuffer, "glBlitFramebuffer");
    // True only when every pointer was resolved.
    return missingNames.empty();
}

// The reference stays valid, but its text changes with the next LoadOpenGL.
const std::string& MissingGlNames() {
    return missingNames;
}
