#include "ui/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <stb/stb_image.h>

#include "platform/GlApi.h"
#include "ui/UiContext.h"

namespace {

const char* const kVertexSource =
    "#version 150\n"
    "in vec2 pos; in vec2 uv;\n"
    "uniform vec4 view;          // offset x, offset y, scale, (unused)\n"
    "uniform vec2 win;\n"
    "out vec2 v_uv; out vec2 v_local;\n"
    "uniform vec2 size;\n"
    "void main() {\n"
    "    vec2 p = pos * view.z + view.xy;\n"
    "    gl_Position = vec4( p.x / win.x * 2.0 - 1.0, 1.0 - p.y / win.y * 2.0, 0.0, 1.0 );\n"
    "    v_uv = uv; v_local = uv * size;\n"
    "}";

// The rounded box's distance field, shared by boxes and images.
#define TESSARON_BOX_FIELD                                                                                \
    "float box( vec2 p, vec2 b, float r ) { vec2 q = abs( p ) - b + r; return length( max( q, 0.0 ) ) + " \
    "min( max( q.x, q.y ), 0.0 ) - r; }\n"

const char* const kBoxFragmentSource =
    "#version 150\n"
    "in vec2 v_uv; in vec2 v_local;\n"
    "uniform vec4 color; uniform vec4 border; uniform vec2 size; uniform float radius; uniform float bw;\n"
    "uniform float px;\n"
    "out vec4 frag;\n" TESSARON_BOX_FIELD
    "void main() {\n"
    "    float d = box( v_local - size * 0.5, size * 0.5, radius );\n"
    "    float aa = px;\n"
    "    float inside = clamp( 0.5 - d / aa, 0.0, 1.0 );\n"
    "    vec4 c = color;\n"
    "    if( bw > 0.0 ) { float b = clamp( 0.5 - ( -d - bw ) / aa, 0.0, 1.0 ); c = mix( c, border, b ); }\n"
    "    frag = vec4( c.rgb, c.a * inside );\n"
    "}";

// Images have no border; their texels take the dims' tone here.
const char* const kImageFragmentSource =
    "#version 150\n"
    "in vec2 v_uv; in vec2 v_local;\n"
    "uniform vec2 size; uniform float radius; uniform sampler2D tex; uniform float alpha; uniform float px;\n"
    "uniform vec4 tone;          // the dims' tone: add r, g, b, scale\n"
    "out vec4 frag;\n" TESSARON_BOX_FIELD
    "void main() {\n"
    "    float d = box( v_local - size * 0.5, size * 0.5, radius );\n"
    "    float aa = px;\n"
    "    float inside = clamp( 0.5 - d / aa, 0.0, 1.0 );\n"
    "    vec4 c = texture( tex, v_uv ) * vec4( 1.0, 1.0, 1.0, alpha );\n"
    "    frag = vec4( c.rgb * tone.w + tone.rgb, c.a * inside );\n"
    "}";

#undef TESSARON_BOX_FIELD

// A software rasteriser runs every line of a shader for every pixel, whatever the branches:
// each kind of primitive has a program of its own that computes only what it shows.
const char* const kGlyphFragmentSource =
    "#version 150\n"
    "in vec2 v_uv; in vec2 v_local;\n"
    "uniform vec4 color; uniform sampler2D tex;\n"
    "out vec4 frag;\n"
    "void main() { frag = vec4( color.rgb, color.a * texture( tex, v_uv ).r ); }";

const char* const kPlainFragmentSource =
    "#version 150\n"
    "in vec2 v_uv; in vec2 v_local;\n"
    "uniform vec4 color;\n"
    "out vec4 frag;\n"
    "void main() { frag = color; }";

struct Uniforms {
    GLint view = -1, win = -1, size = -1, color = -1, border = -1, radius = -1, bw = -1, tex = -1, tone = -1,
          alpha = -1, px = -1;
};

// What the screen dims blended over a colour later make of it, folded into the colour itself:
// red, green and blue become c * scale + add, alpha stays. Blending mixes colours with weights
// that add up to one, and such a mapping passes through those mixes unchanged, so drawing with
// toned colours and leaving the dims out gives the picture of drawing them, in one pass.
struct Tone {
    float scale = 1;
    float add[3] = {0, 0, 0};
    bool operator==(const Tone&) const = default;
    // The tone for what lies under `dim` (0xAARRGGBB) as well as under what this tone stands for.
    Tone Under(uint32_t dim) const {
        const float a = static_cast<float>(dim >> 24) / 255;
        Tone under;
        under.scale = scale * (1 - a);
        for (int i = 0; i < 3; ++i) {
            const float channel = static_cast<float>((dim >> (16 - 8 * i)) & 0xFF) / 255;
            under.add[i] = channel * a * scale + add[i];
        }
        return under;
    }
};

// The uniform values last given to the program, so a run of similar primitives sets only what
// changes. Forgotten whenever the UI state is applied again.
struct IssuedUniforms {
    bool known = false;
    uint32_t colour = 0, border = 0;
    float width = 0, height = 0, radius = 0, borderWidth = 0, alpha = 0;
    float viewX = 0, viewY = 0, viewScale = 0;
    Tone tone;
};

// Device pixels by index: those whose centres lie in [x0, x1) x [y0, y1).
struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    bool Contains(const PixelRect& r) const { return x0 <= r.x0 && y0 <= r.y0 && r.x1 <= x1 && r.y1 <= y1; }
    bool Meets(const PixelRect& r) const { return x0 < r.x1 && r.x0 < x1 && y0 < r.y1 && r.y0 < y1; }
};

// A rectangle's left, top, right and bottom, in device pixels or design units.
struct DeviceRect {
    float x0, y0, x1, y1;
};

// One draw call of a recorded frame: its primitives share every uniform.
struct Group {
    size_t begin = 0, end = 0;  // into DrawPlan::parts
    Tone tone;                  // of the dims left out after it
};

// What a recorded frame is drawn as: its primitives cut into parts, those that nothing shows
// left out, and the plain fills cut around what covers them.
struct DrawPlan {
    std::vector<DrawCommand> parts;
    std::vector<Group> groups;
    std::vector<uint8_t> hidden;                 // per part
    std::vector<DrawCommand> issued;             // the group being sent
    std::vector<PixelRect> occluders;            // opaque plain fills drawn later
    std::vector<DeviceRect> pieces, nextPieces;  // a plain fill being cut, in design units
    std::vector<std::vector<DrawCommand>> cut;   // per group: plain pieces that replace its hidden parts
    std::vector<uint8_t> folded;                 // per command of the range: a dim left out
    std::vector<Tone> tones;                     // per command of the range
};

}  // namespace

// The renderer's part of the UI context.
// One linked program with its uniform locations and what was last given to it.
struct UiProgram {
    GLuint program = 0;
    Uniforms uniforms;
    IssuedUniforms issued;
};

struct RendererState {
    UiProgram programs[4];  // the rounded boxes, glyphs, plain fills, images
    int current = 0;
    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    bool recording = false;
    RecordedFrame frame;
    uint64_t textureGeneration = 0;
    // What glyph quads are drawn with between BeginGlyphQuads and EndGlyphQuads.
    uint32_t glyphTexture = 0;
    uint32_t glyphColour = 0;
    std::vector<float> batch;  // vertices of the draw call being put together
    DrawPlan plan;             // kept between frames for its storage
};

void RendererStateDeleter::operator()(RendererState* renderer) const {
    delete renderer;
}

namespace {

RendererState& State() {
    UiContext& ui = CurrentUi();
    if (!ui.renderer) ui.renderer.reset(new RendererState());
    return *ui.renderer;
}

GLuint CompileStage(GLenum stage, const char* source) {
    GLuint shader = gl::CreateShader(stage);
    gl::ShaderSource(shader, 1, &source, nullptr);
    gl::CompileShader(shader);
    GLint ok = 0;
    gl::GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl::GetShaderInfoLog(shader, sizeof log, nullptr, log);
        fprintf(stderr, "shader: %s\n", log);
    }
    return shader;
}

struct Rgba {
    float r, g, b, a;
};

Rgba Toned(uint32_t argb, const Tone& tone) {
    return {((argb >> 16) & 0xFF) / 255.0f * tone.scale + tone.add[0],
            ((argb >> 8) & 0xFF) / 255.0f * tone.scale + tone.add[1],
            (argb & 0xFF) / 255.0f * tone.scale + tone.add[2], ((argb >> 24) & 0xFF) / 255.0f};
}

void SetColour(GLint location, uint32_t argb, const Tone& tone) {
    const Rgba c = Toned(argb, tone);
    gl::Uniform4f(location, c.r, c.g, c.b, c.a);
}

// Four vertices (top-left, top-right, bottom-left, bottom-right) for a triangle strip.
void SetQuad(DrawCommand& command, float x, float y, float w, float h, float u0, float v0, float u1,
             float v1) {
    const float vertices[16] = {x, y, u0, v0, x + w, y, u1, v0, x, y + h, u0, v1, x + w, y + h, u1, v1};
    std::copy(std::begin(vertices), std::end(vertices), command.vertices);
}

// Mode 3 is a plain fill: what mode 0 gives wherever no edge, corner or border reaches.
constexpr int32_t kPlainFill = 3;

// The program that draws a mode: boxes, images, glyphs, plain fills.
int ProgramFor(int32_t mode) {
    constexpr int kPrograms[] = {0, 3, 1, 2};
    return kPrograms[mode];
}

// Selects the mode's program, sets the uniforms it reads, only those that changed, and binds
// the texture.
void PrepareUniforms(const DrawCommand& c, const Tone& tone) {
    RendererState& state = State();
    const int index = ProgramFor(c.mode);
    if (state.current != index) {
        gl::UseProgram(state.programs[index].program);
        state.current = index;
    }
    const Uniforms& u = state.programs[index].uniforms;
    IssuedUniforms& was = state.programs[index].issued;
    const bool known = was.known && was.tone == tone;
    was.tone = tone;
    if (!known || was.viewX != c.viewX || was.viewY != c.viewY || was.viewScale != c.viewScale) {
        gl::Uniform4f(u.view, c.viewX, c.viewY, c.viewScale, 0);
        was.viewX = c.viewX, was.viewY = c.viewY, was.viewScale = c.viewScale;
    }
    if (c.mode != 1 && (!known || was.colour != c.colour)) SetColour(u.color, was.colour = c.colour, tone);
    if (c.mode == 0 || c.mode == 1) {
        if (!known || was.width != c.width || was.height != c.height) {
            gl::Uniform2f(u.size, c.width, c.height);
            was.width = c.width, was.height = c.height;
        }
        if (!known || was.radius != c.radius) gl::Uniform1f(u.radius, was.radius = c.radius);
        if (!known || was.borderWidth != c.borderWidth) gl::Uniform1f(u.bw, was.borderWidth = c.borderWidth);
    }
    if (c.mode == 0 && (!known || was.border != c.border)) SetColour(u.border, was.border = c.border, tone);
    if (c.mode == 1 && (!known || was.alpha != c.alpha)) gl::Uniform1f(u.alpha, was.alpha = c.alpha);
    if (c.mode == 1 && !known) gl::Uniform4f(u.tone, tone.add[0], tone.add[1], tone.add[2], tone.scale);
    was.known = true;
    // Bound every time: texture uploads elsewhere change the binding.
    if (c.mode == 1 || c.mode == 2) glBindTexture(GL_TEXTURE_2D, c.texture);
}

// Sends primitives that share every uniform and texture in one draw call: a single quad as a
// strip, several as the same two triangles each that its strip makes, so they rasterise as
// they would one by one.
void IssueGroup(const DrawCommand* first, size_t count, const Tone& tone = {}) {
    if (count == 0) return;
    PrepareUniforms(*first, tone);
    // An opaque plain fill replaces what is under it; without blending the rasteriser skips
    // reading it back.
    const bool opaque = first->mode == kPlainFill && (first->colour >> 24) == 0xFF;
    if (opaque) glDisable(GL_BLEND);
    if (count == 1) {
        gl::BufferData(GL_ARRAY_BUFFER, sizeof first->vertices, first->vertices, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    } else {
        std::vector<float>& vertices = State().batch;
        vertices.clear();
        for (size_t i = 0; i < count; ++i) {
            for (int corner : {0, 1, 2, 1, 2, 3}) {
                vertices.insert(vertices.end(), first[i].vertices + corner * 4,
                                first[i].vertices + corner * 4 + 4);
            }
        }
        gl::BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                       vertices.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count * 6));
    }
    if (opaque) glEnable(GL_BLEND);
}

// The part [x0, x1) x [y0, y1) (design units) of a box primitive, keeping the box's own
// distance field: its texture coordinates are the part's place in the whole box.
DrawCommand BoxPart(const DrawCommand& box, float x0, float y0, float x1, float y1, int32_t mode) {
    const float left = box.vertices[0], top = box.vertices[1];
    const float right = box.vertices[4], bottom = box.vertices[9];
    const float u0 = (x0 - left) / (right - left), u1 = (x1 - left) / (right - left);
    const float v0 = (y0 - top) / (bottom - top), v1 = (y1 - top) / (bottom - top);
    DrawCommand part = box;
    part.mode = mode;
    const float vertices[16] = {x0, y0, u0, v0, x1, y0, u1, v0, x0, y1, u0, v1, x1, y1, u1, v1};
    std::copy(std::begin(vertices), std::end(vertices), part.vertices);
    return part;
}

// A box is mostly interior: only its corners, as big as the corner radius, and a strip along
// its straight edges, as wide as the border plus the anti-aliasing width, can differ from the
// fill colour. Those go through the distance-field shader as one draw call, and the rest as
// another of the plain-fill program; every pixel is still covered by exactly one of the
// parts. Boxes too small to gain stay whole.
struct BoxSplit {
    DrawCommand parts[11];
    size_t band = 0;   // parts [0, band) are corners and strips
    size_t plain = 0;  // and the next `plain` the interior
};

// Gives false when the box stays whole. A box too narrow or too low for corners and a middle
// between them (a pill, a circle's half) keeps its round ends whole and splits the rest.
bool SplitBox(const DrawCommand& c, BoxSplit& split) {
    if (c.mode != 0) return false;
    const float left = c.vertices[0], top = c.vertices[1], right = c.vertices[4], bottom = c.vertices[9];
    const float px = 1 / std::max(c.viewScale, 1e-6f);
    // A pixel one more than the anti-aliasing width inside the border shows the fill exactly.
    const float strip = c.borderWidth + 1.5f * px;
    const float corner = std::max(c.radius, strip);
    const bool wide = right - left - 2 * corner >= 8 * px, tall = bottom - top - 2 * corner >= 8 * px;
    const float x0 = left + strip, x1 = left + corner, x2 = right - corner, x3 = right - strip;
    const float y0 = top + strip, y1 = top + corner, y2 = bottom - corner, y3 = bottom - strip;
    split = {};
    auto add = [&](float l, float t, float r, float b, int32_t mode) {
        split.parts[split.band + split.plain] = BoxPart(c, l, t, r, b, mode);
        ++(mode == 0 ? split.band : split.plain);
    };
    if (wide && tall) {
        add(left, top, x1, y1, 0);  // the corners
        add(x2, top, right, y1, 0);
        add(left, y2, x1, bottom, 0);
        add(x2, y2, right, bottom, 0);
        add(x1, top, x2, y0, 0);  // the straight edges
        add(x1, y3, x2, bottom, 0);
        add(left, y1, x0, y2, 0);
        add(x3, y1, right, y2, 0);
        add(x1, y0, x2, y3, kPlainFill);  // the interior: the middle column, and beside it
        if (x0 < x1) {
            add(x0, y1, x1, y2, kPlainFill);
            add(x2, y1, x3, y2, kPlainFill);
        }
    } else if (wide && y3 - y0 >= 8 * px) {
        add(left, top, x1, bottom, 0);  // the round ends, then the straight edges between them
        add(x2, top, right, bottom, 0);
        add(x1, top, x2, y0, 0);
        add(x1, y3, x2, bottom, 0);
        add(x1, y0, x2, y3, kPlainFill);
    } else if (tall && x3 - x0 >= 8 * px) {
        add(left, top, right, y1, 0);
        add(left, y2, right, bottom, 0);
        add(left, y1, x0, y2, 0);
        add(x3, y1, right, y2, 0);
        add(x0, y1, x3, y2, kPlainFill);
    } else {
        return false;
    }
    return true;
}

// Sends one primitive drawn at once, outside a recorded frame.
void Issue(const DrawCommand& c) {
    BoxSplit split;
    if (!SplitBox(c, split)) {
        IssueGroup(&c, 1);
        return;
    }
    IssueGroup(split.parts, split.band);
    IssueGroup(split.parts + split.band, split.plain);
}

// Whether two glyph primitives can share a draw call: same atlas, colour and view.
bool SameGlyphRun(const DrawCommand& a, const DrawCommand& b) {
    return a.mode == 2 && b.mode == 2 && a.texture == b.texture && a.colour == b.colour &&
           a.viewX == b.viewX && a.viewY == b.viewY && a.viewScale == b.viewScale;
}

DeviceRect DeviceExtent(const DrawCommand& c) {
    return {c.vertices[0] * c.viewScale + c.viewX, c.vertices[1] * c.viewScale + c.viewY,
            c.vertices[12] * c.viewScale + c.viewX, c.vertices[13] * c.viewScale + c.viewY};
}

// Pixel centres this close to an edge may fall either way once the rasteriser has snapped the
// vertices to its grid, so they count as touched and not as covered.
constexpr float kEdgeSlack = 1.0f / 64;

// The pixels a quad may write.
PixelRect Touched(const DeviceRect& r) {
    return {static_cast<int32_t>(std::ceil(r.x0 - 0.5f - kEdgeSlack)),
            static_cast<int32_t>(std::ceil(r.y0 - 0.5f - kEdgeSlack)),
            static_cast<int32_t>(std::floor(r.x1 - 0.5f + kEdgeSlack)) + 1,
            static_cast<int32_t>(std::floor(r.y1 - 0.5f + kEdgeSlack)) + 1};
}

// The pixels a quad surely writes.
PixelRect Covered(const DeviceRect& r) {
    return {static_cast<int32_t>(std::ceil(r.x0 - 0.5f + kEdgeSlack)),
            static_cast<int32_t>(std::ceil(r.y0 - 0.5f + kEdgeSlack)),
            static_cast<int32_t>(std::floor(r.x1 - 0.5f - kEdgeSlack)) + 1,
            static_cast<int32_t>(std::floor(r.y1 - 0.5f - kEdgeSlack)) + 1};
}

// A plain fill cut into this many pieces stops being cut further: more draw calls would cost
// more than the pixels they spare.
constexpr size_t kMaxPieces = 16;

// Cuts the pixels of `occluder` out of the pieces (design units, under the view of `part`):
// each piece that meets it becomes up to four, above, below, left and right of it. The cuts
// fall on pixel edges, so every pixel of a piece stays in exactly one of the new ones unless
// the occluder has it, and the edges a piece keeps are the very coordinates it had.
void CutAround(const PixelRect& occluder, const DrawCommand& part, std::vector<DeviceRect>& pieces,
               std::vector<DeviceRect>& next) {
    const float scale = std::max(part.viewScale, 1e-6f);
    auto device = [&](const DeviceRect& r) {
        return DeviceRect{r.x0 * part.viewScale + part.viewX, r.y0 * part.viewScale + part.viewY,
                          r.x1 * part.viewScale + part.viewX, r.y1 * part.viewScale + part.viewY};
    };
    const float ox0 = (static_cast<float>(occluder.x0) - part.viewX) / scale;
    const float ox1 = (static_cast<float>(occluder.x1) - part.viewX) / scale;
    const float oy0 = (static_cast<float>(occluder.y0) - part.viewY) / scale;
    const float oy1 = (static_cast<float>(occluder.y1) - part.viewY) / scale;
    next.clear();
    for (const DeviceRect& r : pieces) {
        if (!Touched(device(r)).Meets(occluder)) {
            next.push_back(r);
            continue;
        }
        const float midTop = std::max(r.y0, oy0), midBottom = std::min(r.y1, oy1);
        const DeviceRect around[] = {{r.x0, r.y0, r.x1, std::min(oy0, r.y1)},
                                     {r.x0, std::max(oy1, r.y0), r.x1, r.y1},
                                     {r.x0, midTop, std::min(ox0, r.x1), midBottom},
                                     {std::max(ox1, r.x0), midTop, r.x1, midBottom}};
        for (const DeviceRect& piece : around) {
            if (piece.x0 < piece.x1 && piece.y0 < piece.y1 && !Touched(device(piece)).Empty()) {
                next.push_back(piece);
            }
        }
    }
    pieces.swap(next);
}

// Keeps the occluders few and the largest first, so a fill is cut around what hides most of it
// before it has too many pieces: one inside another adds nothing.
void AddOccluder(std::vector<PixelRect>& occluders, const PixelRect& added) {
    if (added.Empty()) return;
    for (const PixelRect& o : occluders) {
        if (o.Contains(added)) return;
    }
    std::erase_if(occluders, [&](const PixelRect& o) { return added.Contains(o); });
    auto area = [](const PixelRect& r) { return int64_t{r.x1 - r.x0} * (r.y1 - r.y0); };
    const auto at = std::find_if(occluders.begin(), occluders.end(),
                                 [&](const PixelRect& o) { return area(o) < area(added); });
    occluders.insert(at, added);
}

// Marks what later opaque plain fills cover, last to first: a part entirely under one is left
// out, and a plain fill partly under some is cut into the pieces around them.
void HideCovered(DrawPlan& plan) {
    plan.hidden.assign(plan.parts.size(), 0);
    plan.cut.resize(plan.groups.size());
    plan.occluders.clear();
    for (size_t g = plan.groups.size(); g-- > 0;) {
        plan.cut[g].clear();
        const Group& group = plan.groups[g];
        for (size_t i = group.begin; i < group.end; ++i) {
            const DrawCommand& part = plan.parts[i];
            const PixelRect touched = Touched(DeviceExtent(part));
            bool meets = false;
            for (const PixelRect& occluder : plan.occluders) {
                if (occluder.Contains(touched)) {
                    plan.hidden[i] = 1;
                    break;
                }
                meets = meets || occluder.Meets(touched);
            }
            if (plan.hidden[i] || !meets || part.mode != kPlainFill) continue;
            // The pieces are kept in design units, as the part's own corners are.
            plan.pieces.assign(1, {part.vertices[0], part.vertices[1], part.vertices[12], part.vertices[13]});
            for (const PixelRect& occluder : plan.occluders) {
                if (plan.pieces.size() >= kMaxPieces) break;
                CutAround(occluder, part, plan.pieces, plan.nextPieces);
            }
            plan.hidden[i] = 1;
            for (const DeviceRect& piece : plan.pieces) {
                plan.cut[g].push_back(BoxPart(part, piece.x0, piece.y0, piece.x1, piece.y1, kPlainFill));
            }
        }
        // Added after the group itself: a fill covers only what was drawn before it.
        for (size_t i = group.begin; i < group.end; ++i) {
            const DrawCommand& part = plan.parts[i];
            if (part.mode != kPlainFill || (part.colour >> 24) != 0xFF) continue;
            AddOccluder(plan.occluders, Covered(DeviceExtent(part)));
        }
    }
}

constexpr uint32_t kBackground = 0xFF0C0B16;

// Clears to the background, in `tone` within the pixels `toned` and as it is outside them.
void ClearToBackground(const Tone& tone = {}, const PixelRect* toned = nullptr) {
    const Rgba c = Toned(kBackground, tone);
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!toned) return;
    const Canvas& canvas = CurrentUi().canvas;
    const PixelRect& in = *toned;
    const PixelRect outside[] = {{0, 0, canvas.width, in.y0},
                                 {0, in.y1, canvas.width, canvas.height},
                                 {0, in.y0, in.x0, in.y1},
                                 {in.x1, in.y0, canvas.width, in.y1}};
    const Rgba plain = Toned(kBackground, {});
    glClearColor(plain.r, plain.g, plain.b, plain.a);
    for (PixelRect r : outside) {
        r = {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, canvas.width),
             std::min(r.y1, canvas.height)};
        if (r.Empty()) continue;
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.x0, canvas.height - r.y1, r.x1 - r.x0, r.y1 - r.y0);  // counted from the bottom
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
}

// A box that can dim what is drawn before it in one pass with it: translucent, square, without
// a border, its edges on pixel edges so that each pixel it covers it covers whole. Gives those
// pixels, none for any other primitive.
PixelRect DimmedPixels(const DrawCommand& c) {
    const uint32_t alpha = c.colour >> 24;
    if (c.mode != 0 || alpha == 0 || alpha == 0xFF || c.radius != 0 || c.borderWidth != 0) return {};
    const DeviceRect r = DeviceExtent(c);
    for (float edge : {r.x0, r.y0, r.x1, r.y1}) {
        if (std::fabs(edge - std::round(edge)) > 1e-3f) return {};
    }
    return Covered(r);
}

// Which dims of the range are folded into what lies under them, and the tone each primitive is
// drawn in. Only a range that starts with the clear can fold, and only dims that cover all
// that is drawn before them, the same pixels each.
Tone FoldDims(DrawPlan& plan, const std::vector<DrawCommand>& commands, size_t from, size_t to,
              PixelRect& dimmed) {
    plan.folded.assign(to - from, 0);
    plan.tones.assign(to - from, Tone{});
    dimmed = {};
    for (size_t i = to; i-- > from && dimmed.Empty();) dimmed = DimmedPixels(commands[i]);
    if (dimmed.Empty()) return {};
    for (size_t i = from; i < to; ++i) {
        const PixelRect pixels = DimmedPixels(commands[i]);
        if (!pixels.Empty() && pixels.Contains(dimmed) && dimmed.Contains(pixels)) {
            plan.folded[i - from] = 1;
        } else if (!dimmed.Contains(Touched(DeviceExtent(commands[i])))) {
            break;  // drawn where the dims do not reach: no dim after it may fold
        }
    }
    Tone tone;
    for (size_t i = to; i-- > from;) {
        plan.tones[i - from] = tone;
        if (plan.folded[i - from]) tone = tone.Under(commands[i].colour);
    }
    return tone;
}

// Sends recorded primitives: each box as its band and interior, each run of glyphs of one text
// in a single draw call, leaving out what opaque fills drawn after it in the range cover. With
// `clearFirst` the range starts with the clear, and the screen dims fold into it.
void IssueRange(const std::vector<DrawCommand>& commands, size_t from, size_t to, bool clearFirst) {
    DrawPlan& plan = State().plan;
    plan.parts.clear();
    plan.groups.clear();
    PixelRect dimmed;
    const Tone clearTone = clearFirst ? FoldDims(plan, commands, from, to, dimmed) : Tone{};
    if (!clearFirst) {
        plan.folded.assign(to - from, 0);
        plan.tones.assign(to - from, Tone{});
    }
    for (size_t i = from; i < to;) {
        const Tone& tone = plan.tones[i - from];
        if (plan.folded[i - from]) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < to && SameGlyphRun(commands[i], commands[end]) && plan.tones[end - from] == tone) ++end;
        if (end - i > 1) {
            plan.groups.push_back({plan.parts.size(), plan.parts.size() + (end - i), tone});
            plan.parts.insert(plan.parts.end(), commands.begin() + static_cast<std::ptrdiff_t>(i),
                              commands.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
            BoxSplit split;
            const size_t at = plan.parts.size();
            if (!SplitBox(commands[i], split)) {
                plan.parts.push_back(commands[i]);
                plan.groups.push_back({at, at + 1, tone});
            } else {
                plan.parts.insert(plan.parts.end(), split.parts, split.parts + split.band + split.plain);
                plan.groups.push_back({at, at + split.band, tone});
                plan.groups.push_back({at + split.band, at + split.band + split.plain, tone});
            }
        }
        i = end;
    }
    HideCovered(plan);
    if (clearFirst) ClearToBackground(clearTone, clearTone == Tone{} ? nullptr : &dimmed);
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        plan.issued.clear();
        for (size_t i = plan.groups[g].begin; i < plan.groups[g].end; ++i) {
            if (!plan.hidden[i]) plan.issued.push_back(plan.parts[i]);
        }
        plan.issued.insert(plan.issued.end(), plan.cut[g].begin(), plan.cut[g].end());
        IssueGroup(plan.issued.data(), plan.issued.size(), plan.groups[g].tone);
    }
}

void Draw(const DrawCommand& command) {
    if (State().recording) {
        State().frame.commands.push_back(command);
    } else {
        Issue(command);
    }
}

DrawCommand WithCanvasView(DrawCommand command) {
    command.viewX = CurrentUi().canvas.offsetX;
    command.viewY = CurrentUi().canvas.offsetY;
    command.viewScale = CurrentUi().canvas.scale;
    return command;
}

}  // namespace

Canvas CanvasFor(int32_t drawableWidth, int32_t drawableHeight) {
    Canvas canvas;
    canvas.width = std::max<int32_t>(1, drawableWidth);
    canvas.height = std::max<int32_t>(1, drawableHeight);
    canvas.scale = std::min(canvas.height / kDesignHeight, canvas.width / kDesignWidth);
    canvas.offsetX = (canvas.width - kDesignWidth * canvas.scale) / 2;
    canvas.offsetY = (canvas.height - kDesignHeight * canvas.scale) / 2;
    return canvas;
}

const Canvas& CurrentCanvas() {
    return CurrentUi().canvas;
}

void SetCanvas(int32_t drawableWidth, int32_t drawableHeight) {
    Canvas next = CanvasFor(drawableWidth, drawableHeight);
    // Glyphs are rasterised at their on-screen pixel size, so a new scale needs new glyphs.
    UiContext& ui = CurrentUi();
    if (std::fabs(next.scale - ui.canvas.scale) > 0.001f) ui.glyphsStale = true;
    ui.canvas = next;
}

DesignPoint WindowToDesign(float pixelX, float pixelY) {
    const Canvas& c = CurrentUi().canvas;
    return {(pixelX - c.offsetX) / c.scale, (pixelY - c.offsetY) / c.scale};
}

UvRect ImageUv(int32_t textureWidth, int32_t textureHeight, float w, float h, bool cover) {
    UvRect uv{0, 0, 1, 1};
    if (!cover || textureWidth <= 0 || textureHeight <= 0) return uv;
    float imageAspect = static_cast<float>(textureWidth) / textureHeight;
    float boxAspect = w / h;
    if (imageAspect > boxAspect) {
        float cut = (1 - boxAspect / imageAspect) / 2;
        uv.u0 = cut;
        uv.u1 = 1 - cut;
    } else {
        float cut = (1 - imageAspect / boxAspect) / 2;
        uv.v0 = cut;
        uv.v1 = 1 - cut;
    }
    return uv;
}

void CreateUiProgram() {
    GLuint vertexShader = CompileStage(GL_VERTEX_SHADER, kVertexSource);
    const char* const sources[] = {kBoxFragmentSource, kGlyphFragmentSource, kPlainFragmentSource,
                                   kImageFragmentSource};
    for (int i = 0; i < 4; ++i) {
        GLuint fragmentShader = CompileStage(GL_FRAGMENT_SHADER, sources[i]);
        UiProgram& p = State().programs[i];
        p.program = gl::CreateProgram();
        gl::AttachShader(p.program, vertexShader);
        gl::AttachShader(p.program, fragmentShader);
        gl::BindAttribLocation(p.program, 0, "pos");
        gl::BindAttribLocation(p.program, 1, "uv");
        gl::LinkProgram(p.program);
        Uniforms& u = p.uniforms;
        u.view = gl::GetUniformLocation(p.program, "view");
        u.win = gl::GetUniformLocation(p.program, "win");
        u.size = gl::GetUniformLocation(p.program, "size");
        u.color = gl::GetUniformLocation(p.program, "color");
        u.border = gl::GetUniformLocation(p.program, "border");
        u.radius = gl::GetUniformLocation(p.program, "radius");
        u.bw = gl::GetUniformLocation(p.program, "bw");
        u.tex = gl::GetUniformLocation(p.program, "tex");
        u.alpha = gl::GetUniformLocation(p.program, "alpha");
        u.px = gl::GetUniformLocation(p.program, "px");
        u.tone = gl::GetUniformLocation(p.program, "tone");
    }

    gl::GenVertexArrays(1, &State().vertexArray);
    gl::GenBuffers(1, &State().vertexBuffer);
}

void BeginFrame(int32_t drawableWidth, int32_t drawableHeight) {
    State().recording = false;
    SetCanvas(drawableWidth, drawableHeight);
    ApplyUiState();
    ClearToBackground();
}

void ApplyUiState() {
    const Canvas& c = CurrentUi().canvas;
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, c.width, c.height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    gl::BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    gl::BindVertexArray(State().vertexArray);
    gl::BindBuffer(GL_ARRAY_BUFFER, State().vertexBuffer);
    gl::EnableVertexAttribArray(0);
    gl::EnableVertexAttribArray(1);
    gl::VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(0));
    gl::VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    gl::ActiveTexture(GL_TEXTURE0);
    for (int i = 3; i >= 0; --i) {  // ends with the first in use
        UiProgram& p = State().programs[i];
        gl::UseProgram(p.program);
        gl::Uniform1i(p.uniforms.tex, 0);
        p.issued = {};
        gl::Uniform4f(p.uniforms.view, c.offsetX, c.offsetY, c.scale, 0);
        gl::Uniform2f(p.uniforms.win, static_cast<float>(c.width), static_cast<float>(c.height));
        gl::Uniform1f(p.uniforms.px, 1 / c.scale);
    }
    State().current = 0;
}

void BeginRecordedFrame(int32_t drawableWidth, int32_t drawableHeight) {
    SetCanvas(drawableWidth, drawableHeight);
    RecordedFrame& frame = State().frame;
    frame.width = CurrentUi().canvas.width;
    frame.height = CurrentUi().canvas.height;
    frame.commands.clear();  // keeps its storage: frames are much alike
    frame.submitted = 0;
    frame.partlySubmitted = false;
    State().recording = true;
}

RecordedFrame& EndRecordedFrame() {
    State().recording = false;
    // Taken at the end: glyphs rasterised while drawing change the atlas.
    State().frame.textureGeneration = State().textureGeneration;
    return State().frame;
}

void SubmitRecordedFrame() {
    RecordedFrame& frame = State().frame;
    const bool first = frame.submitted == 0;
    if (first) ApplyUiState();
    IssueRange(frame.commands, frame.submitted, frame.commands.size(), first);
    frame.submitted = frame.commands.size();
}

void SubmitPendingDraws() {
    RecordedFrame& frame = State().frame;
    if (!State().recording || frame.submitted == frame.commands.size()) return;
    SubmitRecordedFrame();
    frame.partlySubmitted = true;
}

uint64_t TextureGeneration() {
    return State().textureGeneration;
}

void NoteTextureChanged() {
    ++State().textureGeneration;
}

void DrawBox(float x, float y, float w, float h, float radius, uint32_t fill, uint32_t border,
             float borderWidth) {
    DrawCommand command = WithCanvasView({});
    command.mode = 0;
    command.colour = fill;
    command.border = border;
    command.width = w;
    command.height = h;
    command.radius = std::min(std::min(w, h) / 2, radius);
    command.borderWidth = borderWidth;
    SetQuad(command, x, y, w, h, 0, 0, 1, 1);
    Draw(command);
}

void DrawImage(const Texture& texture, float x, float y, float w, float h, float radius, bool cover,
               float alpha) {
    if (texture.name == 0) return;
    DrawCommand command = WithCanvasView({});
    command.mode = 1;
    command.texture = texture.name;
    command.alpha = alpha;
    command.width = w;
    command.height = h;
    command.radius = radius;
    command.borderWidth = 0;
    UvRect uv = ImageUv(texture.width, texture.height, w, h, cover);
    SetQuad(command, x, y, w, h, uv.u0, uv.v0, uv.u1, uv.v1);
    Draw(command);
}

uint32_t NewTexture(const void* pixels, int32_t width, int32_t height, bool singleChannel, bool smooth) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, singleChannel ? GL_R8 : GL_RGBA8, width, height, 0,
                 singleChannel ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    NoteTextureChanged();
    return name;
}

Texture TextureFromPixels(const uint8_t* rgba, int32_t width, int32_t height, bool smooth) {
    return Texture{NewTexture(rgba, width, height, false, smooth), width, height};
}

Texture TextureFromImageBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return {};
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) return {};
    Texture texture = TextureFromPixels(pixels, width, height, false);
    stbi_image_free(pixels);
    return texture;
}

void DeleteTexture(Texture& texture) {
    if (texture.name != 0) {
        GLuint name = texture.name;
        glDeleteTextures(1, &name);
        NoteTextureChanged();
    }
    texture = {};
}

void BeginGlyphQuads(uint32_t atlasTexture, uint32_t colour) {
    State().glyphTexture = atlasTexture;
    State().glyphColour = colour;
}

void DrawGlyphQuad(float left, float top, float width, float height, float u0, float v0, float u1, float v1) {
    // Glyph quads are placed in device pixels, so their view is the identity.
    DrawCommand command;
    command.mode = 2;
    command.texture = State().glyphTexture;
    command.colour = State().glyphColour;
    SetQuad(command, left, top, width, height, u0, v0, u1, v1);
    Draw(command);
}

void EndGlyphQuads() {}

Texture& LogoTexture() {
    return CurrentUi().logo;
}
