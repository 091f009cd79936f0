// Draws the console GPU's commands with OpenGL into the frontend's framebuffer, 640 by 360:
// textured quads batched 20 at a time, drawn early whenever state changes so the picture
// follows command order. Owns the shader program, the buffers, a 1 by 1 white texture for
// solid fills and one texture per console texture (the BIOS texture, index -1, and 256
// cartridge textures).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/GlFunctions.h"
#include "core/Libretro.h"

namespace core {

class CoreRenderer {
public:
    static constexpr int kBatchQuads = 20;
    static constexpr int kCartridgeTextures = 256;
    static constexpr int kTextureSize = 1024;

    CoreRenderer();  // no OpenGL calls

    // At context reset, with the entry points just looked up. Fails through CoreFail.
    void Initialize(const GlFunctions& gl, retro_hw_get_current_framebuffer_t framebuffer);
    void Destroy();
    bool IsInitialized() const { return initialized_; }

    void StartFrame();
    void FinishFrame();

    // GPU hooks.
    void ClearScreen(uint32_t color);
    void AddQuad(const float vertices[16]);
    void SetMultiplyColor(uint32_t color);
    void SetBlendMode(uint32_t mode);
    void SelectTexture(int32_t index);

    // Loader hooks: 1024 by 1024 RGBA pixels, index -1 is the BIOS texture.
    void LoadTexture(int32_t index, const uint8_t* pixels);
    void ReleaseTexture(int32_t index);

    uint32_t CurrentMultiplyColor() const { return multiplyColor_; }
    uint32_t CurrentBlendMode() const { return blendMode_; }
    int32_t CurrentTexture() const { return selectedTexture_; }

    // Drains every pending OpenGL error; returns whether there was any.
    bool TakeErrors();

private:
    void Flush();
    bool BuildProgram();
    GLuint CompileShader(GLenum type, const std::string& source, const char* failure, const char* success);
    void PointVertexInfo();
    void BindSelectedTexture();
    void UploadMultiplyColor();
    void ApplyBlendMode(uint32_t mode);
    void Release(GLuint& name);
    GLuint& Slot(int32_t index);

    GlFunctions gl_{};
    retro_hw_get_current_framebuffer_t framebuffer_ = nullptr;
    std::array<float, kBatchQuads * 16> vertices_{};
    std::array<uint16_t, kBatchQuads * 6> indices_{};
    int quadCount_ = 0;
    uint32_t multiplyColor_ = 0xFFFFFFFF;
    uint32_t blendMode_ = 0x20;
    GLuint biosTexture_ = 0;
    std::array<GLuint, kCartridgeTextures> cartridgeTextures_{};
    int32_t selectedTexture_ = -1;
    GLuint whiteTexture_ = 0;
    GLuint vertexArray_ = 0;
    GLuint vertexBuffer_ = 0;
    GLuint indexBuffer_ = 0;
    GLuint program_ = 0;
    GLint vertexInfo_ = -1;
    GLint textureUnit_ = -1;
    GLint multiplyColorUniform_ = -1;
    bool inFrame_ = false;
    bool initialized_ = false;
};

}  // namespace core
