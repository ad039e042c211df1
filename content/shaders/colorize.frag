#version 440
// Re-colours `source`: every pixel takes the given hue and saturation and keeps its own lightness, which
// `lightness` then moves towards white (positive, up to 1) or black (negative, down to -1). `hue` and
// `saturation` run from 0 to 1. Works on unpremultiplied colour and premultiplies the result again.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float hue;
    float saturation;
    float lightness;
};
layout(binding = 1) uniform sampler2D source;

float hueToChannel(float p, float q, float t) {
    if (t < 0.0) t += 1.0;
    if (t > 1.0) t -= 1.0;
    if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

vec3 hslToRgb(float h, float s, float l) {
    if (s <= 0.0)
        return vec3(l);
    float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
    float p = 2.0 * l - q;
    return vec3(hueToChannel(p, q, h + 1.0 / 3.0), hueToChannel(p, q, h), hueToChannel(p, q, h - 1.0 / 3.0));
}

void main() {
    vec4 sampled = texture(source, qt_TexCoord0);
    if (sampled.a <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec3 rgb = sampled.rgb / sampled.a;
    float l = (max(max(rgb.r, rgb.g), rgb.b) + min(min(rgb.r, rgb.g), rgb.b)) * 0.5;
    float shift = clamp(lightness, -1.0, 1.0);
    l = shift >= 0.0 ? mix(l, 1.0, shift) : mix(l, 0.0, -shift);
    vec3 result = hslToRgb(fract(hue), clamp(saturation, 0.0, 1.0), l);
    fragColor = vec4(result * sampled.a, sampled.a) * qt_Opacity;
}
