/*
 * Turns the console GPU's hook calls into OpenGL draws into the frontend's framebuffer. Initialize
 * builds the shader program, buffers and white texture; before it, the three setters only record
 * their value and every other hook returns. Quads collect in vertices_ and are drawn by Flush,
 * which runs before every state change, when the batch is full and at FinishFrame, so draws keep
 * command order. StartFrame binds all of the renderer's state again because the frontend may
 * change it between frames. Flush issues a draw only between StartFrame and FinishFrame.
 */
#include "core/CoreRenderer.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "console/P32Architecture.h"
#include "core/CoreLog.h"

namespace core {
namespace {

// Frame size in console pixels; the vertex shader maps these ranges to clip space, and
// StartFrame's viewport uses them.
constexpr GLsizei kFrameWidth = P32::Screen::Width;
constexpr GLsizei kFrameHeight = P32::Screen::Height;

// Shader sources keep one statement per fixed-width line, which keeps compiler messages
// that quote a column easy to read against the source.
std::string FixedWidthLines(std::initializer_list<std::string> lines, size_t width) {
    std::string source;
    for (const std::string& line : lines) {
        std::string text = line;
        // Pads each line with spaces up to width; a longer line is kept whole, not cut.
        if (text.size() < width) text.append(width - text.size(), ' ');
        source += text + "\n";
    }
    return source;
}

const std::string& VertexSource() {
    // ".0" is appended so GLSL ES 1.00, which has no implicit int-to-float conversion, reads the
    // size as a float: 640 becomes 640.0.
    static const std::string width = std::to_string(kFrameWidth) + ".0";
    static const std::string height = std::to_string(kFrameHeight) + ".0";
    // Built once, on the first call. With 640 by 360, a vertex at x 320 lands at 320/320 - 1 =
    // 0.0, the middle, and y 0 lands at +1.0, the top, so console y grows downward.
    static const std::string source = FixedWidthLines(
        {
            "#version 100",
            "",
            "attribute vec4 VertexInfo;",
            "varying highp vec2 TextureCoordinate;",
            "",
            "void main()",
            "{",
            "    // x goes from (0.0," + width + ") to (-1.0,+1.0)",
            "    gl_Position.x = (VertexInfo.x / (" + width + "/2.0)) - 1.0;",
            "",
            "    // y goes from (0.0," + height + ") to (+1.0,-1.0)",
            "    gl_Position.y = 1.0 - (VertexInfo.y / (" + height + "/2.0));",
            "",
            "    gl_Position.z = 0.0;",
            "    gl_Position.w = 1.0;",
            "",
            "    // the texture coordinate is passed on as is",
            "    TextureCoordinate = VertexInfo.zw;",
            "}",
        },
        91);
    return source;
}

const std::string& FragmentSource() {
    // Each texel is multiplied by MultiplyColor, so white leaves textures unchanged, and with the
    // white texture the colour itself is drawn.
    static const std::string source = FixedWidthLines(
        {
            "#version 100",
            "",
            "uniform mediump vec4 MultiplyColor;",
            "uniform sampler2D TextureUnit;",
            "varying highp vec2 TextureCoordinate;",
            "",
            "void main()",
            "{",
            "    gl_FragColor = MultiplyColor * texture2D( TextureUnit, TextureCoordinate );",
            "}",
        },
        80);
    return source;
}

std::string GlText(const GlFunctions& gl, GLenum name) {
    const GLubyte* text = gl.GetString(name);
    // glGetString may return null; the empty string keeps std::string from being built from a null
    // pointer.
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

CoreRenderer::CoreRenderer() {
    // Quad q uses vertices 4q to 4q+3 as two triangles sharing the edge between 4q+1 and 4q+2; for
    // q 1 that is 4,5,6 and 5,6,7. With 20 quads the largest index is 79.
    for (int q = 0; q < kBatchQuads; ++q) {
        uint16_t first = static_cast<uint16_t>(4 * q);
        uint16_t quad[6] = {first,
                            uint16_t(first + 1),
                            uint16_t(first + 2),
                            uint16_t(first + 1),
                            uint16_t(first + 2),
                            uint16_t(first + 3)};
        std::memcpy(&indices_[6 * q], quad, sizeof quad);
    }
}

// Any negative index is the BIOS texture, 0 to 255 a cartridge texture, and anything larger a
// shared zero.
GLuint& CoreRenderer::Slot(int32_t index) {
    // Static so that a reference can be returned; callers such as LoadTexture write through it,
    // which is why it is zeroed on each use.
    static GLuint none;
    if (index < 0) return biosTexture_;
    if (index < kCartridgeTextures) return cartridgeTextures_[index];
    none = 0;  // the GPU never selects beyond 255; this keeps a bad index harmless
    return none;
}

bool CoreRenderer::TakeErrors() {
    bool any = false;
    // Bounded, because some drivers keep reporting a lost context.
    for (int i = 0; i < 64 && gl_.GetError() != GL_NO_ERROR; ++i) any = true;
    return any;
}

// Draws the batched quads with whatever program, texture, blend mode and colour are bound now,
// then empties the batch.
void CoreRenderer::Flush() {
    if (quadCount_ == 0) return;
    // Outside a frame the framebuffer, program and vertex state belong to the frontend;
    // drawing there would scribble into its picture.
    if (inFrame_) {
        gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
        // The whole array is uploaded; quads past quadCount_ are stale but are not drawn, because
        // only quadCount_ * 6 indices are used.
        gl_.BufferSubData(GL_ARRAY_BUFFER, 0, sizeof vertices_, vertices_.data());
        // The null pointer is an offset of zero into the bound element buffer, indexBuffer_.
        gl_.DrawElements(GL_TRIANGLES, quadCount_ * 6, GL_UNSIGNED_SHORT, nullptr);
    }
    // Also reset outside a frame, so quads queued there are dropped rather than drawn later.
    quadCount_ = 0;
}

// Four vertices of four floats each: x and y in console pixels, then the texture coordinate.
// ClearScreen's quad shows the corner order: top-left, top-right, bottom-left, bottom-right.
void CoreRenderer::AddQuad(const float vertices[16]) {
    if (!initialized_) return;
    std::memcpy(&vertices_[16 * quadCount_], vertices, 16 * sizeof(float));
    // Drawing as soon as the count reaches kBatchQuads keeps quadCount_ below 20 on entry, so the
    // copy above stays inside vertices_.
    if (++quadCount_ == kBatchQuads) Flush();
}

void CoreRenderer::UploadMultiplyColor() {
    // The uniform belongs to our program, which is not always the one in use outside a frame.
    gl_.UseProgram(program_);
    // Red sits in the low byte: 0x80FF0000 gives red 0, green 0, blue 1.0 and alpha 128/255, about
    // 0.5.
    gl_.Uniform4f(multiplyColorUniform_, static_cast<float>((multiplyColor_ & 0xFF) / 255.0),
                  static_cast<float>(((multiplyColor_ >> 8) & 0xFF) / 255.0),
                  static_cast<float>(((multiplyColor_ >> 16) & 0xFF) / 255.0),
                  static_cast<float>(((multiplyColor_ >> 24) & 0xFF) / 255.0));
}

void CoreRenderer::SetMultiplyColor(uint32_t color) {
    if (!initialized_) {
        multiplyColor_ = color;
        return;
    }
    // Batched quads were added under the old colour, so they are drawn before it changes.
    Flush();
    multiplyColor_ = color;
    UploadMultiplyColor();
}

// 0x20 blends by source alpha, 0x21 adds the source times its alpha, and 0x22 subtracts the source
// times its alpha from the destination. Any other value changes neither GL state nor blendMode_.
void CoreRenderer::ApplyBlendMode(uint32_t mode) {
    switch (mode) {
        case 0x20:
            gl_.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl_.BlendEquation(GL_FUNC_ADD);
            break;
        case 0x21:
            gl_.BlendFunc(GL_SRC_ALPHA, GL_ONE);
            gl_.BlendEquation(GL_FUNC_ADD);
            break;
        case 0x22:
            gl_.BlendFunc(GL_SRC_ALPHA, GL_ONE);
            gl_.BlendEquation(GL_FUNC_REVERSE_SUBTRACT);
            break;
        default:
            return;
    }
    blendMode_ = mode;
}

void CoreRenderer::SetBlendMode(uint32_t mode) {
    if (!initialized_) {
        // Same range check as ApplyBlendMode, so an unknown mode is ignored here too.
        if (mode >= 0x20 && mode <= 0x22) blendMode_ = mode;
        return;
    }
    Flush();
    ApplyBlendMode(mode);
}

void CoreRenderer::BindSelectedTexture() {
    gl_.BindTexture(GL_TEXTURE_2D, Slot(selectedTexture_));
}

void CoreRenderer::SelectTexture(int32_t index) {
    if (!initialized_) {
        selectedTexture_ = index;
        return;
    }
    // Batched quads keep the texture they were added under.
    Flush();
    selectedTexture_ = index;
    BindSelectedTexture();
}

// Fills the frame with one screen-sized quad that tints the white texture with the colour. The
// current blend mode still applies, so a colour with alpha below 1.0 blends over the picture. The
// texture coordinate 0.5 samples the single texel's centre.
void CoreRenderer::ClearScreen(uint32_t color) {
    if (!initialized_) return;
    uint32_t remembered = multiplyColor_;
    Flush();
    multiplyColor_ = color;
    UploadMultiplyColor();
    gl_.BindTexture(GL_TEXTURE_2D, whiteTexture_);
    const float w = kFrameWidth, h = kFrameHeight;
    const float quad[16] = {0, 0, 0.5f, 0.5f, w, 0, 0.5f, 0.5f, 0, h, 0.5f, 0.5f, w, h, 0.5f, 0.5f};
    AddQuad(quad);
    // Drawn on its own before the colour and texture are put back for the next quads.
    Flush();
    multiplyColor_ = remembered;
    UploadMultiplyColor();
    BindSelectedTexture();
}

void CoreRenderer::PointVertexInfo() {
    gl_.VertexAttribPointer(vertexInfo_, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl_.EnableVertexAttribArray(vertexInfo_);
}

void CoreRenderer::StartFrame() {
    if (!initialized_) return;
    gl_.UseProgram(program_);
    // The current framebuffer is asked for each frame; without that callback, the default
    // framebuffer 0 is used.
    gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_ ? static_cast<GLuint>(framebuffer_()) : 0);
    gl_.Viewport(0, 0, kFrameWidth, kFrameHeight);
    gl_.Enable(GL_BLEND);
    // A core context keeps vertex state in the bound vertex array object and the frontend
    // may have bound another one (or none) since the last frame.
    gl_.BindVertexArray(vertexArray_);
    inFrame_ = true;
    Flush();
    gl_.ActiveTexture(GL_TEXTURE0);
    BindSelectedTexture();
    ApplyBlendMode(blendMode_);
    UploadMultiplyColor();
    // The sampler reads unit 0, which ActiveTexture selected above.
    gl_.Uniform1i(textureUnit_, 0);
    gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // Called with the vertex buffer bound, because the attribute pointer records the array buffer
    // bound at the time of the call.
    PointVertexInfo();
    gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    gl_.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof indices_, indices_.data());
}

void CoreRenderer::FinishFrame() {
    if (!initialized_) return;
    Flush();
    inFrame_ = false;
}

void CoreRenderer::LoadTexture(int32_t index, const uint8_t* pixels) {
    if (!initialized_) return;
    CoreLog("Loading texture with ID = " + std::to_string(index));
    GLuint& slot = Slot(index);
    gl_.GenTextures(1, &slot);
    gl_.BindTexture(GL_TEXTURE_2D, slot);
    // Discards one pending error so that the check below reflects this upload.
    gl_.GetError();
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextureSize, kTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   pixels);
    // CoreFail throws, so the parameters below are set only on a texture that was created.
    if (gl_.GetError() != GL_NO_ERROR) CoreFail("Could not create an OpenGL texture from pixel data");
    // Nearest filtering keeps console pixels sharp, and clamping stops edge texels from sampling
    // the opposite edge.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Name 0 marks an empty slot, so releasing one twice does nothing; it is reset after deletion for
// that reason.
void CoreRenderer::Release(GLuint& name) {
    if (name == 0) return;
    CoreLog("Releasing OpenGL texture with ID = " + std::to_string(name));
    gl_.DeleteTextures(1, &name);
    name = 0;
}

void CoreRenderer::ReleaseTexture(int32_t index) {
    if (!initialized_) return;
    Release(Slot(index));
}

// Returns the shader name, or 0 after logging the compiler's message and deleting the shader.
// failure and success are prefixes for the log line.
GLuint CoreRenderer::CompileShader(GLenum type, const std::string& source, const char* failure,
                                   const char* success) {
    GLuint shader = gl_.CreateShader(type);
    const char* text = source.c_str();
    gl_.ShaderSource(shader, 1, &text, nullptr);
    gl_.CompileShader(shader);
    GLint compiled = GL_FALSE;
    gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        GLint length = 0;
        gl_.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 0, '\0');
        if (length > 0) gl_.GetShaderInfoLog(shader, length, nullptr, log.data());
        // Cuts at the first NUL, since the reported length counts the terminator the driver
        // writes.
        log.resize(std::strlen(log.c_str()));
        CoreLog(failure + log);
        gl_.DeleteShader(shader);
        return 0;
    }
    CoreLog(success + std::to_string(shader));
    return shader;
}

// On any failure, every object created so far is deleted and program_ stays 0. After a successful
// link, the shaders are detached and deleted because the program no longer needs them.
bool CoreRenderer::BuildProgram() {
    CoreLog("Compiling shader program");
    GLuint vertex = CompileShader(
        GL_VERTEX_SHADER, VertexSource(),
        "ERROR: Vertex shader compilation failed: ", "Vertex shader compiled successfully! ID = ");
    if (!vertex) return false;
    GLuint fragment = CompileShader(
        GL_FRAGMENT_SHADER, FragmentSource(),
        "ERROR: Fragment shader compilation failed: ", "Fragment shader compiled successfully! ID = ");
    if (!fragment) {
        gl_.DeleteShader(vertex);
        return false;
    }
    program_ = gl_.CreateProgram();
    gl_.AttachShader(program_, vertex);
    gl_.AttachShader(program_, fragment);
    gl_.LinkProgram(program_);
    GLint linked = GL_FALSE;
    gl_.GetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        GLint length = 0;
        gl_.GetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
        std::string log(length > 0 ? length : 0, '\0');
        if (length > 0) gl_.GetProgramInfoLog(program_, length, nullptr, log.data());
        log.resize(std::strlen(log.c_str()));
        CoreLog("ERROR: Linking shader program failed: " + log);
        gl_.DeleteShader(vertex);
        gl_.DeleteShader(fragment);
        gl_.DeleteProgram(program_);
        program_ = 0;
        return false;
    }
    CoreLog("Shader program linked successfully! ID = " + std::to_string(program_));
    gl_.DetachShader(program_, vertex);
    gl_.DetachShader(program_, fragment);
    gl_.DeleteShader(vertex);
    gl_.DeleteShader(fragment);
    return true;
}

void CoreRenderer::Initialize(const GlFunctions& gl, retro_hw_get_current_framebuffer_t framebuffer) {
    gl_ = gl;
    framebuffer_ = framebuffer;
    quadCount_ = 0;
    inFrame_ = false;
    CoreLog("Initializing rendering");
    CoreLog("OpenGL context info:");
    CoreLog("Version: " + GlText(gl_, GL_VERSION));
    CoreLog("Vendor: " + GlText(gl_, GL_VENDOR));
    CoreLog("Renderer: " + GlText(gl_, GL_RENDERER));
    CoreLog("GLSL version: " + GlText(gl_, GL_SHADING_LANGUAGE_VERSION));

    CoreLog("Compiling GLSL shader program");
    // CoreFail throws, so nothing below runs without a linked program, and initialized_ stays
    // false.
    if (!BuildProgram()) CoreFail("Cannot compile GLSL shader program");
    gl_.UseProgram(program_);

    CoreLog("Finding variables in shader program");
    vertexInfo_ = gl_.GetAttribLocation(program_, "VertexInfo");
    textureUnit_ = gl_.GetUniformLocation(program_, "TextureUnit");
    multiplyColorUniform_ = gl_.GetUniformLocation(program_, "MultiplyColor");

    CoreLog("Creating vertex arrays and buffers");
    // Attribute state set below is stored in this vertex array object, which StartFrame binds
    // again each frame.
    gl_.GenVertexArrays(1, &vertexArray_);
    gl_.BindVertexArray(vertexArray_);
    gl_.GenBuffers(1, &vertexBuffer_);
    gl_.GenBuffers(1, &indexBuffer_);

    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    multiplyColor_ = 0xFFFFFFFF;
    UploadMultiplyColor();
    gl_.Enable(GL_BLEND);
    ApplyBlendMode(0x20);

    CoreLog("Creating white texture");
    // Earlier errors are drained so that the check after TexImage2D sees only this upload's error.
    TakeErrors();
    gl_.GenTextures(1, &whiteTexture_);
    gl_.BindTexture(GL_TEXTURE_2D, whiteTexture_);
    const uint32_t white = 0xFFFFFFFF;
    // One opaque white texel, so the multiply colour reaches the screen unchanged.
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &white);
    if (gl_.GetError() != GL_NO_ERROR) CoreFail("Could not create 1x1 white texture to draw solid colors");
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    CoreLog("Finished creating white texture");

    CoreLog("Initializing vertex info buffer");
    gl_.BindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    // Sized once for a whole batch; Flush then only replaces the contents, so GL_STREAM_DRAW is
    // used.
    gl_.BufferData(GL_ARRAY_BUFFER, sizeof vertices_, vertices_.data(), GL_STREAM_DRAW);
    PointVertexInfo();

    CoreLog("Initializing vertex index buffer");
    gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    // The index contents never change after construction, so GL_STATIC_DRAW is used.
    gl_.BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices_, indices_.data(), GL_STATIC_DRAW);

    CoreLog("Finished initializing rendering");
    // Set last, so a CoreFail anywhere above leaves every hook a no-op.
    initialized_ = true;
}

// Deletes what Initialize and LoadTexture created and returns to the uninitialized state, so a
// later Initialize starts afresh.
void CoreRenderer::Destroy() {
    if (!initialized_) return;
    CoreLog("Destroying video context");
    CoreLog("Releasing all textures");
    Release(whiteTexture_);
    Release(biosTexture_);
    for (GLuint& name : cartridgeTextures_) Release(name);
    CoreLog("Deleting OpenGL vertex buffers");
    gl_.DeleteBuffers(1, &vertexBuffer_);
    gl_.DeleteBuffers(1, &indexBuffer_);
    vertexBuffer_ = indexBuffer_ = 0;
    CoreLog("Destroying OpenGL vertex arrays");
    gl_.DeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
    CoreLog("Deleting shader program");
    gl_.DeleteProgram(program_);
    program_ = 0;
    quadCount_ = 0;
    inFrame_ = false;
    initialized_ = false;
}

}  // namespace core
