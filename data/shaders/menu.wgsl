// The interface: text quads of the glyph atlas and whole-texture images, in interface units
// (origin top-left, y down, the window 2160 units high), blended over the finished frame.

struct TuiUniforms {
    size: vec4<f32>,  // window width and height in pixels, then two zeros
}

@group(0) @binding(0) var<uniform> tui: TuiUniforms;
@group(0) @binding(1) var t_image: texture_2d<f32>;
@group(0) @binding(2) var s_image: sampler;

struct VertexIn {
    @location(0) position: vec2<f32>,
    @location(1) colour: vec4<f32>,
    @location(2) uv: vec2<f32>,
}

struct VertexOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) colour: vec4<f32>,
    @location(1) uv: vec2<f32>,
}

@vertex
fn vs_main(in: VertexIn) -> VertexOut {
    let width = tui.size.x;
    let height = tui.size.y;
    var out: VertexOut;
    out.clip = vec4<f32>(in.position.x * height / (1080.0 * width) - 1.0, 1.0 - in.position.y / 1080.0, 0.0, 1.0);
    out.colour = in.colour;
    out.uv = in.uv;
    return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
    return textureSample(t_image, s_image, in.uv) * in.colour;
}
