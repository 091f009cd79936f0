// The OpenGL entry points the console renderer calls, looked up at run time through the
// frontend's get-proc-address function (the core never links to an OpenGL library).
#pragma once

#include <GL/glcorearb.h>

#include <string>

#include "core/Libretro.h"

namespace core {

// One pointer per OpenGL entry point, using the PFNGL...PROC types from glcorearb.h, so each call
// is checked against GL's signature. All start null; Load fills them from the frontend's lookup,
// and an entry whose lookup failed stays null.
struct GlFunctions {
    PFNGLGETSTRINGPROC GetString = nullptr;
    // Used by the renderer to check texture uploads and to drain pending errors.
    PFNGLGETERRORPROC GetError = nullptr;
    PFNGLENABLEPROC Enable = nullptr;
    PFNGLVIEWPORTPROC Viewport = nullptr;
    PFNGLBLENDFUNCPROC BlendFunc = nullptr;
    PFNGLBLENDEQUATIONPROC BlendEquation = nullptr;
    PFNGLCREATESHADERPROC CreateShader = nullptr;
    PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
    PFNGLCOMPILESHADERPROC CompileShader = nullptr;
    PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
    PFNGLDELETESHADERPROC DeleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
    PFNGLATTACHSHADERPROC AttachShader = nullptr;
    PFNGLDETACHSHADERPROC DetachShader = nullptr;
    PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
    PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC UseProgram = nullptr;
    PFNGLGETATTRIBLOCATIONPROC GetAttribLocation = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC Uniform1i = nullptr;
    PFNGLUNIFORM4FPROC Uniform4f = nullptr;
    // The renderer creates one vertex array object at Initialize, binds it again at each
    // StartFrame and deletes it at Destroy.
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
    PFNGLGENBUFFERSPROC GenBuffers = nullptr;
    PFNGLBINDBUFFERPROC BindBuffer = nullptr;
    PFNGLBUFFERDATAPROC BufferData = nullptr;
    PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
    PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
    // Draws from the bound element buffer; the renderer passes an offset, not client memory.
    PFNGLDRAWELEMENTSPROC DrawElements = nullptr;
    PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
    PFNGLGENTEXTURESPROC GenTextures = nullptr;
    PFNGLBINDTEXTUREPROC BindTexture = nullptr;
    PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
    PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
    PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
    // Binds the framebuffer that the frontend's current-framebuffer callback names, or 0 when no
    // callback was given.
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;

    // Looks every entry point up; on a miss returns false and names the first one missing.
    bool Load(retro_hw_get_proc_address_t lookup, std::string& missing);
};

}  // namespace core
