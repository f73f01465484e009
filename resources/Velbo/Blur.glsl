// One pass of a separable Gaussian blur: `direction` is (1, 0) or (0, 1), σ in
// target pixels. The source is sampled at the target's pixel centres in normalised
// coordinates, so a smaller target downsamples it (large blurs run at a fraction of
// the tile's size). Pixels outside count as transparent, so a tile's content fades
// out at its edges; tiles are made 3σ larger than what they hold.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform sampler2D source;
layout(binding = 1, rgba8) uniform writeonly image2D target;
layout(push_constant) uniform Blur {
    ivec2 direction;
    float sigma;
    int radius;
} blur;

void main() {
    ivec2 size = imageSize(target);
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y) return;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    float k = -0.5 / (blur.sigma * blur.sigma);
    for (int i = -blur.radius; i <= blur.radius; ++i) {
        float w = exp(k * float(i * i));
        ivec2 q = p + blur.direction * i;
        if (q.x >= 0 && q.y >= 0 && q.x < size.x && q.y < size.y) sum += texture(source, (vec2(q) + 0.5) / vec2(size)) * w;
        total += w;
    }
    imageStore(target, p, sum / total);
}
