// The vector canvas's programs. One file; each stage is compiled with one of
// PATH_VERTEX, SHAPE_VERTEX, SIMPLE_VERTEX, BRUSH, COMPOSITE, SHAPES or SIMPLE
// (with ELLIPSE_BANDS for the strokes of ellipses other than circles) defined, with
// BLEND for the twins that combine with the destination by a blend code, and with
// SINGLE for the single-sample pass.
//
// Push constants (both stages): target = (origin x, origin y, width, height) of the
// target in list pixels; blend = the blend code.
layout(push_constant) uniform Canvas {
    vec4 target;
    uint blend;
} canvas;

#if defined(PATH_VERTEX)
layout(location = 0) in vec2 point;
layout(location = 0) out vec2 listPoint;
void main() {
    vec2 p = (point - canvas.target.xy) / canvas.target.zw;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    listPoint = point;
}
#endif

#if defined(SHAPE_VERTEX)
// Instanced shapes: six vertices (two triangles) per 48-byte instance of binding 2:
// geometry, premultiplied colour, params (kind code third). Binding 0 holds the
// draw's matrix and opacity as (a, c, tx, alpha), (b, d, ty, 0). Quads reach one
// pixel past the shape so that its edge can fade out.
layout(std430, binding = 0) readonly buffer Transform { vec4 u[]; } transform;
layout(std430, binding = 2) readonly buffer Instances { vec4 v[]; } instances;
layout(location = 0) out vec2 shapePoint;
layout(location = 1) flat out vec4 shapeColour;
layout(location = 2) flat out vec4 shapeSize;

const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
    vec4 geometry = instances.v[gl_InstanceIndex * 3];
    vec4 colour = instances.v[gl_InstanceIndex * 3 + 1];
    vec4 params = instances.v[gl_InstanceIndex * 3 + 2];
    vec4 row0 = transform.u[0], row1 = transform.u[1];
    float pixel = sqrt(abs(row0.x * row1.y - row0.y * row1.x)); // list pixels per local unit
    float margin = pixel > 0.0 ? 1.0 / pixel : 0.0;
    vec2 corner = corners[gl_VertexIndex];
    vec2 local;
    bool disc = params.z > -1.5 && params.z < -0.5 && geometry.z > 0.0;
    bool line = params.z > -2.5 && params.z < -1.5 && params.x > 0.0;
    if (disc) {
        // Disc: centre, radius; the fourth param softens the edge.
        float reach = geometry.z + margin + max(params.w, 0.0);
        shapePoint = corner * reach;
        local = geometry.xy + shapePoint;
        shapeSize = vec4(geometry.z, max(params.w, 0.0), -1.0, pixel);
    } else if (line) {
        // Line: two ends and half its width; butt ends.
        vec2 along = geometry.zw - geometry.xy;
        float length = sqrt(dot(along, along));
        vec2 u = length > 0.0 ? along / length : vec2(1.0, 0.0);
        vec2 n = vec2(-u.y, u.x);
        float half_ = params.x + margin;
        float t = corner.x < 0.0 ? -margin : length + margin;
        shapePoint = vec2(t, corner.y * half_);
        local = geometry.xy + u * t + n * shapePoint.y;
        shapeSize = vec4(length, params.x, -2.0, pixel);
    } else {
        // Unknown kinds and empty shapes draw nothing.
        shapePoint = vec2(0.0);
        local = vec2(0.0);
        shapeSize = vec4(0.0);
        colour = vec4(0.0);
    }
    shapeColour = colour * row0.w;
    vec2 listPoint = vec2(dot(row0.xyz, vec3(local, 1.0)), dot(row1.xyz, vec3(local, 1.0)));
    vec2 p = (listPoint - canvas.target.xy) / canvas.target.zw;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#if defined(SIMPLE_VERTEX)
// Simple shapes: six vertices (one quad) per 80-byte instance of binding 2:
// (a, c, tx, kind), (b, d, ty, half stroke), (centre, half size), radii, colour. The
// quad reaches one pixel past the shape so that its edge can fade out.
layout(std430, binding = 2) readonly buffer Instances { vec4 v[]; } instances;
layout(location = 0) out vec2 localPoint;
layout(location = 1) out vec2 listPoint;
layout(location = 2) flat out vec4 shapeColour;
layout(location = 3) flat out vec4 shapeSize;
layout(location = 4) flat out vec4 shapeRadii;

const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
    int base = gl_InstanceIndex * 5;
    vec4 row0 = instances.v[base], row1 = instances.v[base + 1], geometry = instances.v[base + 2];
    // Local units that put the quad's sides one pixel out, measured across them even
    // when the transform skews.
    float area = abs(row0.x * row1.y - row0.y * row1.x);
    vec2 margin = area > 0.0 ? vec2(length(vec2(row0.y, row1.y)), length(vec2(row0.x, row1.x))) / area : vec2(0.0);
    vec2 reach = geometry.zw + row1.w + margin;
    localPoint = corners[gl_VertexIndex] * reach;
    vec3 local = vec3(geometry.xy + localPoint, 1.0);
    listPoint = vec2(dot(row0.xyz, local), dot(row1.xyz, local));
    // A quad reaching far past the target (a shape far larger than the frame) goes to
    // the rasteriser as its bounding box within the target, its local points found
    // back through the inverse transform: the rasteriser's fixed-point range is far
    // smaller than a float's.
    vec2 centre = vec2(dot(row0.xyz, vec3(geometry.xy, 1.0)), dot(row1.xyz, vec3(geometry.xy, 1.0)));
    vec2 extent = vec2(abs(row0.x) * reach.x + abs(row0.y) * reach.y, abs(row1.x) * reach.x + abs(row1.y) * reach.y);
    vec2 lo = canvas.target.xy - 2.0, hi = canvas.target.xy + canvas.target.zw + 2.0;
    vec2 far = vec2(4096.0);
    if (area > 0.0 && (any(lessThan(centre - extent, lo - far)) || any(greaterThan(centre + extent, hi + far)))) {
        vec2 from = clamp(centre - extent, lo, hi), to = clamp(centre + extent, lo, hi);
        listPoint = mix(from, to, corners[gl_VertexIndex] * 0.5 + 0.5);
        vec2 q = listPoint - vec2(row0.z, row1.z);
        float det = row0.x * row1.y - row0.y * row1.x;
        localPoint = vec2(row1.y * q.x - row0.y * q.y, row0.x * q.y - row1.x * q.x) / det - geometry.xy;
    }
    shapeColour = instances.v[base + 4];
    shapeSize = vec4(geometry.zw, row1.w, row0.w);
    shapeRadii = instances.v[base + 3];
    vec2 p = (listPoint - canvas.target.xy) / canvas.target.zw;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#if defined(BRUSH) || defined(COMPOSITE) || defined(SHAPES) || defined(SIMPLE)
layout(location = 0) out vec4 result;

#if defined(BLEND)
#if defined(SINGLE)
layout(input_attachment_index = 0, binding = 4) uniform subpassInput destination;
vec4 destinationColour() { return subpassLoad(destination); }
#else
layout(input_attachment_index = 0, binding = 4) uniform subpassInputMS destination;
vec4 destinationColour() { return subpassLoad(destination, gl_SampleID); }
#endif

vec3 unpremultiply(vec4 c) { return c.a > 0.0 ? c.rgb / c.a : vec3(0.0); }
float luminance(vec3 c) { return dot(c, vec3(0.3, 0.59, 0.11)); }
vec3 withLuminance(vec3 c, float l) {
    c += l - luminance(c);
    float lum = luminance(c);
    float lo = min(min(c.r, c.g), c.b);
    float hi = max(max(c.r, c.g), c.b);
    if (lo < 0.0) c = lum + (c - lum) * lum / max(lum - lo, 1e-6);
    if (hi > 1.0) c = lum + (c - lum) * (1.0 - lum) / max(hi - lum, 1e-6);
    return c;
}

// Separable and non-separable modes on straight colours, then composited over.
vec4 mixed(vec4 s, vec4 d, vec3 b) {
    vec3 rgb = s.rgb * (1.0 - d.a) + d.rgb * (1.0 - s.a) + s.a * d.a * b;
    return vec4(rgb, s.a + d.a - s.a * d.a);
}

vec4 combine(vec4 s, vec4 d, uint code) {
    vec3 cs = unpremultiply(s), cd = unpremultiply(d);
    switch (code) {
    case 1u: return mixed(s, d, cs * cd);
    case 2u: return mixed(s, d, cs + cd - cs * cd);
    case 3u: return min(s + d, vec4(1.0));
    case 4u: return mixed(s, d, max(cs, cd));
    case 5u: return mixed(s, d, mix(cd * 2.0 * cs, 1.0 - 2.0 * (1.0 - cs) * (1.0 - cd), step(0.5, cs)));
    case 6u: return mixed(s, d, abs(cs - cd));
    case 7u: return s * d.a;
    case 8u: return d * (1.0 - s.a);
    case 9u: return s;
    case 10u: return mixed(s, d, withLuminance(cd, luminance(cs)));
    case 11u: return mixed(s, d, mix(cs * 2.0 * cd, 1.0 - 2.0 * (1.0 - cs) * (1.0 - cd), step(0.5, cd)));
    case 12u: return mixed(s, d, min(cs, cd));
    case 13u: return d * s.a;
    case 14u: return s * d.a + d * (1.0 - s.a);
    case 15u: return d + s * (1.0 - d.a);
    case 16u: return d * s.a + s * (1.0 - d.a);
    case 17u: return s * (1.0 - d.a);
    case 18u: return s * (1.0 - d.a) + d * (1.0 - s.a);
    default: return s + d * (1.0 - s.a);
    }
}

void emit(vec4 source) { result = combine(source, destinationColour(), canvas.blend); }
// The source over a fraction of the pixel: the combined colour there, the old one elsewhere.
void emitCovered(vec4 source, float coverage) {
    vec4 d = destinationColour();
    result = mix(d, combine(source, d, canvas.blend), coverage);
}
#else
void emit(vec4 source) { result = source; }
void emitCovered(vec4 source, float coverage) { result = source * coverage; }
#endif
#endif

#if defined(BRUSH) || defined(SIMPLE)
layout(std430, binding = 0) readonly buffer Paint { vec4 u[]; } paint;

vec4 stopColour(float t, int n) {
    float first = paint.u[3].x;
    if (t <= first) return paint.u[4];
    for (int i = 1; i < n; ++i) {
        float p0 = paint.u[3 + 2 * (i - 1)].x;
        float p1 = paint.u[3 + 2 * i].x;
        if (t <= p1) {
            float f = p1 > p0 ? (t - p0) / (p1 - p0) : 1.0;
            return mix(paint.u[4 + 2 * (i - 1)], paint.u[4 + 2 * i], f);
        }
    }
    return paint.u[4 + 2 * (n - 1)];
}

// The premultiplied colour of a gradient paint at a list point.
vec4 gradientAt(vec2 point) {
    vec4 h = paint.u[0];
    int n = int(h.x);
    vec3 p = vec3(point, 1.0);
    float t;
    if (h.w > -1.5) {
        t = dot(paint.u[1].xyz, p);
    } else {
        // Two circles: the inner one (radius r0) at the centre, the outer one (radius 1)
        // at the focal offset; t is the largest with the point on the circle between them.
        vec2 q = vec2(dot(paint.u[1].xyz, p), dot(paint.u[2].xyz, p));
        vec2 f = h.yz;
        float r0 = paint.u[1].w;
        float dr = 1.0 - r0;
        float a = dot(f, f) - dr * dr;
        float b = dot(q, f) + r0 * dr;
        float c = dot(q, q) - r0 * r0;
        if (abs(a) < 1e-6) {
            t = abs(b) > 1e-9 ? c / (2.0 * b) : 0.0;
        } else {
            float disc = b * b - a * c;
            if (disc < 0.0) return vec4(0.0);
            float root = sqrt(disc);
            float t1 = (b + root) / a, t2 = (b - root) / a;
            t = max(t1, t2);
            if (r0 + dr * t < 0.0) t = min(t1, t2);
        }
    }
    return n > 0 ? stopColour(t, n) : vec4(0.0);
}
#endif

#if defined(BRUSH)
layout(location = 0) in vec2 listPoint;

void main() {
    vec4 h = paint.u[0];
    emit(h.w >= 0.0 ? h : gradientAt(listPoint));
}
#endif

#if defined(COMPOSITE)
layout(location = 0) in vec2 listPoint;
layout(std430, binding = 0) readonly buffer Mapping { vec4 u[]; } mapping;
layout(binding = 1) uniform sampler2D image;

float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }

void main() {
    vec3 p = vec3(listPoint, 1.0);
    vec2 uv = vec2(dot(mapping.u[0].xyz, p), dot(mapping.u[1].xyz, p));
    float kind = mapping.u[1].w;
    if (kind < -0.5) uv /= dot(mapping.u[2].xyz, p);
    vec4 c = texture(image, uv);
    if (kind > 0.5) {
        vec4 grade = mapping.u[2];
        float l = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
        c.rgb = mix(vec3(l), c.rgb, grade.x);
        if (grade.y > 0.0) c.rgb += (hash(listPoint) - 0.5) * grade.y * c.a;
        if (grade.z > 0.0) c.rgb *= 1.0 - grade.z * smoothstep(0.3, 0.9, length(uv - 0.5) * 1.4142);
        c.rgb = clamp(c.rgb, vec3(0.0), vec3(c.a));
    }
    emit(c * mapping.u[0].w);
}
#endif

#if defined(SHAPES)
layout(location = 0) in vec2 shapePoint;
layout(location = 1) flat in vec4 shapeColour;
layout(location = 2) flat in vec4 shapeSize;

void main() {
    float pixel = shapeSize.w;
    float coverage = 0.0;
    if (pixel > 0.0 && shapeSize.z < -1.5) {
        float across = (shapeSize.y - abs(shapePoint.y)) * pixel + 0.5;
        float along = min(shapePoint.x, shapeSize.x - shapePoint.x) * pixel + 0.5;
        coverage = clamp(across, 0.0, 1.0) * clamp(along, 0.0, 1.0);
    } else if (pixel > 0.0) {
        // The edge fades over one pixel, or over the softness when that is wider.
        float edge = max(shapeSize.y, 1.0 / pixel);
        coverage = clamp((shapeSize.x - length(shapePoint)) / edge + 0.5, 0.0, 1.0);
    }
    if (coverage <= 0.0) discard;
    emit(shapeColour * coverage);
}
#endif

#if defined(SIMPLE)
layout(location = 0) in vec2 localPoint;
layout(location = 1) in vec2 listPoint;
layout(location = 2) flat in vec4 shapeColour;
layout(location = 3) flat in vec4 shapeSize;  // half width, half height, half stroke, kind
layout(location = 4) flat in vec4 shapeRadii; // top-left, top-right, bottom-right, bottom-left

#if defined(ELLIPSE_BANDS)
// Distance to an ellipse of half axes ab: a few steps towards the nearest point of its
// evolute construction; negative inside.
float ellipseDistance(vec2 p, vec2 ab) {
    vec2 q = abs(p);
    vec2 t = vec2(0.70710678);
    vec2 k = vec2(ab.x * ab.x - ab.y * ab.y, ab.y * ab.y - ab.x * ab.x) / ab;
    for (int i = 0; i < 4; ++i) {
        vec2 e = k * t * t * t;
        vec2 r = ab * t - e;
        vec2 w = q - e;
        t = clamp((w * length(r) / max(length(w), 1e-9) + e) / ab, 0.0, 1.0);
        t /= max(length(t), 1e-9);
    }
    float d = length(ab * t - q);
    return dot(q / ab, q / ab) < 1.0 ? -d : d;
}
#endif

// The signed distances of a local point to a box's outline (x) and, for mitred
// strokes, to the outline with sharp unrounded corners (y); negative inside.
vec2 boxDistances(vec2 p) {
    vec2 b = shapeSize.xy;
    // The radius of the corner of p's quadrant (y grows downwards).
    float r = p.x < 0.0 ? (p.y < 0.0 ? shapeRadii.x : shapeRadii.w) : (p.y < 0.0 ? shapeRadii.y : shapeRadii.z);
    vec2 q = abs(p) - b + r;
    float d = min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - r;
    return vec2(d, shapeSize.w > 0.5 && r <= 0.0 ? max(q.x, q.y) : d);
}

// Whether a local point lies in the filled shape or in the stroke's band.
float inside(vec2 p) {
    float half_ = shapeSize.z;
    if (shapeSize.w > 1.5) {
        vec2 e = p / shapeSize.xy;
        if (half_ <= 0.0) return dot(e, e) <= 1.0 ? 1.0 : 0.0;
#if defined(ELLIPSE_BANDS)
        return abs(ellipseDistance(p, shapeSize.xy)) <= half_ ? 1.0 : 0.0;
#else
        // A circle's: the exact distance of other ellipses, paid by every shape run
        // through this program, goes in a program of its own.
        return abs(length(p) - shapeSize.x) <= half_ ? 1.0 : 0.0;
#endif
    }
    vec2 d = boxDistances(p);
    if (half_ <= 0.0) return d.x <= 0.0 ? 1.0 : 0.0;
    return d.y <= half_ && d.x >= -half_ ? 1.0 : 0.0;
}

// The four standard sample positions of a multisampled pixel, from its centre: the
// coverage found there matches what the stencil path paints.
const vec2 samplePositions[4] = vec2[](vec2(-0.125, -0.375), vec2(0.375, -0.125), vec2(-0.375, 0.125), vec2(0.125, 0.375));

void main() {
    vec2 p = localPoint;
    vec2 px = dFdx(p), py = dFdy(p); // local units per pixel step
    // Bounds of the signed distance to the outer edge (x, y) and to the inner one (z, w).
    // An ellipse's come from its scaled radius (the scale changes distances by at least
    // its shorter and at most its longer half axis), so no pixel needs the costly exact
    // distance unless it lies near an edge of a stroke.
    vec4 bounds;
    if (shapeSize.w > 1.5) {
        float k = length(p / shapeSize.xy) - 1.0;
        vec2 b = k * vec2(min(shapeSize.x, shapeSize.y), max(shapeSize.x, shapeSize.y));
        bounds = k < 0.0 ? b.yxyx : b.xyxy;
    } else {
        vec2 d = boxDistances(p);
        bounds = d.yyxx;
    }
    // Pixels within reach of an edge take their coverage from four samples; the rest
    // are wholly in or out. No sample lies further than g from the pixel's centre.
    float g = max(max(length(px), length(py)), 1e-9) * 0.75;
    float half_ = shapeSize.z;
    bool out_, in_;
    if (half_ > 0.0) {
        out_ = bounds.x - half_ > g || bounds.w + half_ < -g;
        in_ = bounds.y - half_ < -g && bounds.z + half_ > g;
    } else {
        out_ = bounds.x > g;
        in_ = bounds.y < -g;
    }
    if (out_) discard;
    float coverage = 1.0;
    if (!in_) {
        coverage = 0.0;
        for (int i = 0; i < 4; ++i) coverage += inside(p + px * samplePositions[i].x + py * samplePositions[i].y);
        coverage *= 0.25;
        if (coverage <= 0.0) discard;
    }
    vec4 source = paint.u[0].w >= 0.0 ? shapeColour : gradientAt(listPoint);
    emitCovered(source, coverage);
}
#endif
