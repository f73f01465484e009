// Every GPU program of the 3D renderer. One file, compiled once per stage of each
// program with these defines in front of it:
//   STAGE_VERTEX, STAGE_FRAGMENT or STAGE_COMPUTE — the stage;
//   SCENE_PROGRAM (mesh, sprite, sky and dust draws), SHADOW_PROGRAM (shadow map),
//   SCREEN_PROGRAM (full-screen passes) or KERNEL (compute) — the program's family;
//   ENTRY <function> and ENTRY_<function> — the function main() runs.
//
// Conventions: scene passes draw with y up (their viewport is flipped once), so texture
// rows run from the top of the picture; scene colour is linear, high dynamic range;
// lighting happens in view space. Light colours already carry their intensity and are
// in display units: a white diffuse surface facing a light of colour c shows c.
//
// Resources of scene programs (set 0): 0 frame block, 1 draw block (dynamic offset),
// 2 lights, 3 instance matrices, 4 instance colours, 5 environment atlas, 6 colour map,
// 7 normal map, 8 roughness map, 9 metalness map, 10 emissive map, 11 shadow map,
// 12 linear-clamp sampler, 13 trilinear sampler, 14 shadow comparison sampler; the
// material, sky or dust block is the 128-byte push block.
// Shadow programs: push block = shadow matrix, model matrix; 0 instance matrices.
// Full-screen programs: textures 0 to 4, sampler 5, parameters in the push block.
// Kernels: 0 source, 1 target (storage), 2 sampler, parameters in the push block.

const float PI = 3.14159265358979;

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// Integer hash (PCG-style), for grain, stars and dust: stable across frames and GPUs.
uint hashU(uint v) {
    uint state = v * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}
float hash1(uint v) { return float(hashU(v)) / 4294967295.0; }
float hash3(ivec3 p) { return hash1(uint(p.x) ^ hashU(uint(p.y) ^ hashU(uint(p.z)))); }

// Branches and loop bounds never rest on block or push values alone: a driver may
// compile a program again for the values such a branch reads whenever they change (the
// software device does, at every draw, and keeps every copy, so memory and compile time
// grow with each frame). `held` adds a zero taken from the invocation, which no
// compiler can fold; every block value a branch reads passes through it.
#if defined(STAGE_VERTEX)
#define INVOCATION_NUMBER gl_VertexIndex
#elif defined(STAGE_FRAGMENT)
#define INVOCATION_NUMBER int(gl_FragCoord.x)
#else
#define INVOCATION_NUMBER int(gl_GlobalInvocationID.x)
#endif
float heldZero() { return float(INVOCATION_NUMBER >> 30); }
float held(float v) { return v + heldZero(); }
vec3 held(vec3 v) { return v + heldZero(); }
vec4 held(vec4 v) { return v + heldZero(); }

// ---- The environment atlas ------------------------------------------------------
// 768 × 1024 texels holding 11 levels of a cube map, each 3 faces across and 2 down.
// Level k has faces of s_k texels (256 halving to 16, then 16) in a region whose top-left
// corner is (3·s_k·max(0, k − 4), 1024 − 4·s_k); face f sits at ((f mod 3)·s_k,
// (f < 3 ? 0 : s_k)) in it. A face's texel (x, y) looks along
// forward + right·u + up·v with u = 2(x + ½)/s − 1 and v = 1 − 2(y + ½)/s, the view of
// the face cameras that render level 0.

const vec2 ATLAS_SIZE = vec2(768.0, 1024.0);
const float LEVEL_SIGMA[11] = float[11](0.0, 1.0 / 128.0, 1.0 / 64.0, 1.0 / 32.0, 1.0 / 16.0, 0.125, 0.215, 0.35,
                                        0.446, 0.526, 0.582);

float levelSize(int level) { return level <= 4 ? 256.0 / float(1 << level) : 16.0; }

vec2 levelOrigin(int level) {
    float s = levelSize(level);
    return vec2(3.0 * s * float(max(0, level - 4)), 1024.0 - 4.0 * s);
}

void faceAxes(int face, out vec3 forward, out vec3 up, out vec3 right) {
    if (face == 0) { forward = vec3(1, 0, 0); up = vec3(0, 1, 0); right = vec3(0, 0, 1); }
    else if (face == 1) { forward = vec3(0, 1, 0); up = vec3(0, 0, -1); right = vec3(-1, 0, 0); }
    else if (face == 2) { forward = vec3(0, 0, 1); up = vec3(0, 1, 0); right = vec3(-1, 0, 0); }
    else if (face == 3) { forward = vec3(-1, 0, 0); up = vec3(0, 1, 0); right = vec3(0, 0, -1); }
    else if (face == 4) { forward = vec3(0, -1, 0); up = vec3(0, 0, 1); right = vec3(-1, 0, 0); }
    else { forward = vec3(0, 0, -1); up = vec3(0, 1, 0); right = vec3(1, 0, 0); }
}

// The direction of a point of a face; st runs 0 to 1 from the face's top-left corner.
vec3 faceDirection(int face, vec2 st) {
    vec3 forward, up, right;
    faceAxes(face, forward, up, right);
    return normalize(forward + right * (2.0 * st.x - 1.0) + up * (1.0 - 2.0 * st.y));
}

// The face a direction falls on and where on it (st from the face's top-left corner).
int directionFace(vec3 d, out vec2 st) {
    vec3 a = abs(d);
    int face;
    if (a.x >= a.y && a.x >= a.z) face = d.x > 0.0 ? 0 : 3;
    else if (a.y >= a.z) face = d.y > 0.0 ? 1 : 4;
    else face = d.z > 0.0 ? 2 : 5;
    vec3 forward, up, right;
    faceAxes(face, forward, up, right);
    float depth = dot(d, forward);
    st = vec2(dot(d, right) / depth * 0.5 + 0.5, 0.5 - dot(d, up) / depth * 0.5);
    return face;
}

// One level of the atlas along a direction, filtered bilinearly within its face (the
// texel position stays half a texel inside, so neighbouring faces never bleed in).
vec3 atlasLevel(texture2D atlas, sampler linearClamp, vec3 d, int level) {
    vec2 st;
    int face = directionFace(d, st);
    float s = levelSize(level);
    vec2 texel = clamp(st * s, vec2(0.5), vec2(s - 0.5));
    vec2 p = levelOrigin(level) + vec2(float(face % 3), float(face / 3)) * s + texel;
    return textureLod(sampler2D(atlas, linearClamp), p / ATLAS_SIZE, 0.0).rgb;
}

// A fractional level, blended between the two levels around it.
vec3 atlasRadiance(texture2D atlas, sampler linearClamp, vec3 d, float level) {
    level = clamp(level, 0.0, 10.0);
    int low = int(floor(level));
    int high = min(low + 1, 10);
    vec3 a = atlasLevel(atlas, linearClamp, d, low);
    vec3 b = atlasLevel(atlas, linearClamp, d, high);
    return mix(a, b, level - float(low));
}

// The level whose blur (an angular Gaussian of that sigma) matches a reflection lobe.
float levelForSigma(float sigma) {
    if (sigma <= 0.0) return 0.0;
    for (int i = 1; i <= 10; ++i)
        if (sigma <= LEVEL_SIGMA[i]) return float(i - 1) + (sigma - LEVEL_SIGMA[i - 1]) / (LEVEL_SIGMA[i] - LEVEL_SIGMA[i - 1]);
    return 10.0;
}

// Rodrigues' rotation of v about the unit axis k by the angle a.
vec3 rotateAbout(vec3 v, vec3 k, float a) {
    float c = cos(a), s = sin(a);
    return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}

// ---- Scene programs: shared blocks ----------------------------------------------
#ifdef SCENE_PROGRAM
layout(set = 0, binding = 0, std140) uniform FrameBlock {
    mat4 view;
    mat4 projection;
    vec4 lighting;    // number of lights, index of the shadow-casting light (−1: none)
    vec4 environment; // 1 when an atlas is bound, its intensity
    vec4 clock;       // time
    mat4 shadowMatrix;
    vec4 shadow;      // 1 when there is a shadow, depth bias, filter step in texture units
} frame;

layout(set = 0, binding = 1, std140) uniform DrawBlock {
    mat4 model;
    mat4 modelView;
    mat4 normalMatrix;
    vec4 flags; // drawn from the back, double-sided, receives the shadow, instance colours
} draw;

// Material (mesh and sprite draws), sky or dust parameters.
layout(push_constant) uniform PushBlock { vec4 v[8]; } push;

// What the vertex stage hands the fragment stage.
#ifdef STAGE_VERTEX
#define VARYING out
#else
#define VARYING in
#endif
layout(location = 0) VARYING vec3 vView;   // view-space position
layout(location = 1) VARYING vec3 vNormal; // view-space normal
layout(location = 2) VARYING vec2 vUV;
layout(location = 3) VARYING vec3 vWorld;  // world position; the sky's direction
layout(location = 4) VARYING vec4 vColor;  // instance colour; a particle's twinkle in alpha
layout(location = 5) VARYING vec4 vShadow; // shadow-map clip position
layout(location = 6) VARYING vec4 vTangent; // view-space tangent, handedness (0: none)
#define M_COLOR held(push.v[0])    // colour, opacity
#define M_SURFACE held(push.v[1])  // roughness, metalness, clearcoat, clearcoat roughness
#define M_SHEEN held(push.v[2])    // sheen colour × sheen, sheen roughness
#define M_OPTIONS held(push.v[3])  // anisotropy, alpha test, colour map bound, blending off
#define M_LOBES held(push.v[4])    // clearcoat, sheen, anisotropy switched on
#define M_EMISSIVE held(push.v[5]) // emissive × intensity, any emission
#define M_MAPS held(push.v[6])     // normal, roughness, metalness, emissive map bound
#endif

// ---- Scene programs: vertex stage -----------------------------------------------
#if defined(SCENE_PROGRAM) && defined(STAGE_VERTEX)
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 tangent;
layout(set = 0, binding = 3, std430) readonly buffer InstanceMatrices { mat4 instanceMatrix[]; };
layout(set = 0, binding = 4, std430) readonly buffer InstanceColors { vec4 instanceColor[]; };

void emitMesh(mat4 model, mat4 modelView, mat3 normalMatrix, bool shadowed) {
    vec4 world = model * vec4(position, 1.0);
    vec4 viewPosition = modelView * vec4(position, 1.0);
    vView = viewPosition.xyz;
    vNormal = normalMatrix * normal;
    vUV = uv;
    // Tangents move with the surface; a mirroring matrix turns the frame's handedness.
    mat3 linear = mat3(modelView);
    vTangent = vec4(linear * tangent.xyz, held(determinant(linear)) < 0.0 ? -tangent.w : tangent.w);
    vWorld = world.xyz;
    vColor = vec4(1.0);
    vShadow = shadowed ? frame.shadowMatrix * world : vec4(0.0, 0.0, 0.0, 1.0);
    gl_Position = frame.projection * viewPosition;
}

// Unlit and plain physical meshes: no shadow coordinates.
void meshVertex() { emitMesh(draw.model, draw.modelView, mat3(draw.normalMatrix), false); }

// Meshes that may read the shadow map.
void meshPBRVertex() { emitMesh(draw.model, draw.modelView, mat3(draw.normalMatrix), held(frame.shadow.x) > 0.5); }

// One instance per copy: its matrix comes before the draw's, its colour tints it.
void instancedMeshVertex() {
    mat4 instance = instanceMatrix[gl_InstanceIndex];
    mat4 modelView = draw.modelView * instance;
    emitMesh(draw.model * instance, modelView, transpose(inverse(mat3(modelView))), held(frame.shadow.x) > 0.5);
    if (held(draw.flags.w) > 0.5) vColor = instanceColor[gl_InstanceIndex];
}

// A camera-facing quad at the draw's origin, as wide and high as its x and y axes.
void spriteVertex() {
    vec4 centre = draw.modelView * vec4(0.0, 0.0, 0.0, 1.0);
    vec2 scale = vec2(length(draw.model[0].xyz), length(draw.model[1].xyz));
    vec4 viewPosition = centre + vec4(position.xy * scale, 0.0, 0.0);
    vView = viewPosition.xyz;
    vNormal = vec3(0.0, 0.0, 1.0);
    vUV = uv;
    vTangent = vec4(1.0, 0.0, 0.0, 1.0);
    vWorld = (draw.model * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    vColor = vec4(1.0);
    vShadow = vec4(0.0, 0.0, 0.0, 1.0);
    gl_Position = frame.projection * viewPosition;
}

// The dome around the camera, at infinity: the draw's rotation turns it, the camera's
// position never moves it, and it lies on the far plane behind everything else.
void skyVertex() {
    vec3 direction = mat3(draw.model) * position;
    vec4 clip = frame.projection * vec4(mat3(frame.view) * direction, 1.0);
    gl_Position = vec4(clip.xy, clip.w * 0.999999, clip.w);
    vView = vec3(0.0);
    vNormal = vec3(0.0);
    vUV = uv;
    vTangent = vec4(0.0);
    vWorld = direction;
    vColor = vec4(1.0);
    vShadow = vec4(0.0, 0.0, 0.0, 1.0);
}

// Particles: each drifts slowly around its place by its seed (the first texture
// coordinate) and twinkles; nearer particles are larger.
void dustVertex() {
    float seed = uv.x;
    float t = frame.clock.x;
    vec3 drift = 0.04 * vec3(sin(t * 0.45 + seed * 12.9898), sin(t * 0.31 + seed * 78.233), cos(t * 0.37 + seed * 37.719));
    vec4 viewPosition = draw.modelView * vec4(position + drift, 1.0);
    gl_Position = frame.projection * viewPosition;
    float distance = max(-viewPosition.z, 0.05);
    float size = push.v[1].x * (1.5 + 1.5 * fract(seed * 7.31)) * clamp(4.0 / distance, 0.5, 3.0);
    gl_PointSize = clamp(size, 1.0, 64.0);
    vView = viewPosition.xyz;
    vNormal = vec3(0.0);
    vUV = uv;
    vTangent = vec4(0.0);
    vWorld = position;
    vColor = vec4(1.0, 1.0, 1.0, 0.65 + 0.35 * sin(t * 2.1 + seed * 40.0));
    vShadow = vec4(0.0, 0.0, 0.0, 1.0);
}
#endif

// ---- Scene programs: fragment stage ---------------------------------------------
#if defined(SCENE_PROGRAM) && defined(STAGE_FRAGMENT)
struct Light {
    vec4 color;  // colour × intensity, kind (0 hemisphere, 1 directional, 2 point)
    vec4 vector; // direction towards the light (unit), or a point light's position; view space
    vec4 params; // range, decay
    vec4 ground; // a hemisphere light's ground colour
};
layout(set = 0, binding = 2, std430) readonly buffer LightBlock { Light lights[]; };
layout(set = 0, binding = 5) uniform texture2D environmentAtlas;
layout(set = 0, binding = 6) uniform texture2D colorMap;
layout(set = 0, binding = 7) uniform texture2D normalMap;
layout(set = 0, binding = 8) uniform texture2D roughnessMap;
layout(set = 0, binding = 9) uniform texture2D metalnessMap;
layout(set = 0, binding = 10) uniform texture2D emissiveMap;
layout(set = 0, binding = 11) uniform texture2D shadowMap;
layout(set = 0, binding = 12) uniform sampler linearClamp;
layout(set = 0, binding = 13) uniform sampler trilinear;
layout(set = 0, binding = 14) uniform samplerShadow shadowCompare;

layout(location = 0) out vec4 outColor;

// Texture coordinates start at the lower left; texture rows start at the top.
vec4 sampleMap(texture2D map) { return texture(sampler2D(map, trilinear), vec2(vUV.x, 1.0 - vUV.y)); }

// −1 where the surface is seen from its back (drawn from the back, or a double-sided
// back face), else 1.
float facing() { return held(draw.flags.x) > 0.5 || (held(draw.flags.y) > 0.5 && !gl_FrontFacing) ? -1.0 : 1.0; }

// The shading normal, facing the viewer for back and double-sided drawing.
vec3 geometricNormal() {
    vec3 n = dot(vNormal, vNormal) > 1e-16 ? normalize(vNormal) : vec3(0.0, 0.0, 1.0);
    return n * facing();
}

// The tangent frame around the shading normal n, turned with it on back faces: the
// mesh's interpolated tangent made perpendicular to n, so the frame is as smooth as the
// normals. A mesh without tangents takes one from screen derivatives of position and
// texture coordinates (Schüler's cotangent frame), signed by the parametrisation's
// orientation so that it holds however the screen's axes run; without usable
// coordinates either, any frame around n.
void tangentFrame(vec3 n, out vec3 t, out vec3 b) {
    vec3 along = vTangent.xyz - n * dot(n, vTangent.xyz);
    // Relative to its length, which the model's scale sets; 0 for a mesh without tangents.
    if (dot(along, along) > 1e-6 * dot(vTangent.xyz, vTangent.xyz) && dot(along, along) > 0.0) {
        float side = facing();
        t = normalize(along) * side;
        b = cross(n, t) * (vTangent.w < 0.0 ? -side : side);
        return;
    }
    vec3 q0 = dFdx(vView), q1 = dFdy(vView);
    vec2 st0 = dFdx(vUV), st1 = dFdy(vUV);
    vec3 q1perp = cross(q1, n), q0perp = cross(n, q0);
    vec3 tt = q1perp * st0.x + q0perp * st1.x;
    vec3 bb = q1perp * st0.y + q0perp * st1.y;
    float det = max(dot(tt, tt), dot(bb, bb));
    float orientation = st0.x * st1.y - st1.x * st0.y;
    if (det > 1e-24 && abs(orientation) > 1e-20) {
        float scale = inversesqrt(det) * sign(orientation);
        t = tt * scale;
        b = bb * scale;
    } else {
        t = normalize(cross(abs(n.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0), n));
        b = cross(n, t);
    }
}

// How much of the shadow-casting light reaches this point: 3 × 3 comparisons spaced by
// the filter step, each filtered bilinearly by the comparison sampler (percentage-closer
// filtering), so edges soften over about twice the step.
float shadowVisibility() {
    if (held(frame.shadow.x) < 0.5 || held(draw.flags.z) < 0.5) return 1.0;
    vec3 ndc = vShadow.xyz / vShadow.w;
    vec2 st = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    if (st.x < 0.0 || st.y < 0.0 || st.x > 1.0 || st.y > 1.0 || ndc.z > 1.0) return 1.0;
    float reference = ndc.z - frame.shadow.y;
    float step = frame.shadow.z;
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += texture(sampler2DShadow(shadowMap, shadowCompare), vec3(st + vec2(x, y) * step, reference));
    return sum / 9.0;
}

// GGX (Trowbridge–Reitz) normal distribution; a is the squared perceptual roughness.
float distributionGGX(float NoH, float a) {
    float a2 = a * a;
    float d = NoH * NoH * (a2 - 1.0) + 1.0;
    return a2 / (PI * d * d);
}

// Anisotropic GGX (Burley), with roughness at along the tangent and ab along the bitangent.
float distributionAnisotropic(float NoH, float ToH, float BoH, float at, float ab) {
    float a2 = at * ab;
    vec3 d = vec3(ab * ToH, at * BoH, a2 * NoH);
    float w = a2 / dot(d, d);
    return a2 * w * w / PI;
}

// Height-correlated Smith visibility for GGX (Heitz), the 1 / (4 NoL NoV) folded in.
float visibilitySmith(float NoV, float NoL, float a) {
    float a2 = a * a;
    float v = NoL * sqrt(NoV * NoV * (1.0 - a2) + a2);
    float l = NoV * sqrt(NoL * NoL * (1.0 - a2) + a2);
    return 0.5 / max(v + l, 1e-6);
}

// Its anisotropic form.
float visibilityAnisotropic(float at, float ab, float ToV, float BoV, float ToL, float BoL, float NoV, float NoL) {
    float v = NoL * length(vec3(at * ToV, ab * BoV, NoV));
    float l = NoV * length(vec3(at * ToL, ab * BoL, NoL));
    return 0.5 / max(v + l, 1e-6);
}

// Schlick's Fresnel approximation.
vec3 fresnelSchlick(vec3 f0, float cosTheta) {
    float f = pow(1.0 - cosTheta, 5.0);
    return f0 + (vec3(1.0) - f0) * f;
}

// Kelemen's visibility for the clear coat, a cheap stand-in that fits a smooth layer.
float visibilityKelemen(float LoH) { return 0.25 / max(LoH * LoH, 1e-4); }

// The "Charlie" sheen distribution (Estevez and Kulla) for cloth-like retroreflection.
float distributionCharlie(float NoH, float roughness) {
    float inverse = 1.0 / max(roughness * roughness, 1e-3);
    float sin2 = max(1.0 - NoH * NoH, 0.0078125);
    return (2.0 + inverse) * pow(sin2, inverse * 0.5) / (2.0 * PI);
}

// Neubelt and Pettineo's visibility for sheen.
float visibilityNeubelt(float NoV, float NoL) { return 1.0 / (4.0 * max(NoL + NoV - NoL * NoV, 1e-4)); }

// Karis' analytic fit of the split-sum environment BRDF: scale and bias of f0.
vec2 environmentBRDF(float NoV, float roughness) {
    const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
    const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
    vec4 r = roughness * c0 + c1;
    float a004 = min(r.x * r.x, exp2(-9.28 * NoV)) * r.x + r.y;
    return vec2(-1.04, 1.04) * a004 + r.zw;
}

struct Surface {
    vec3 n;          // shading normal (view space)
    vec3 v;          // towards the eye
    vec3 diffuse;    // Lambertian albedo
    vec3 f0;         // specular reflectance at normal incidence
    float roughness; // perceptual
    float alpha;     // roughness squared
    vec3 t, b;       // tangent frame, for anisotropy
    float anisotropy;
    float clearcoat;
    float clearcoatAlpha;
    vec3 clearcoatNormal;
    vec3 sheenColor;
    float sheenRoughness;
};

// One light arriving from direction l with colour c: metal/roughness microfacet
// reflection (GGX, Smith, Schlick) over a Lambertian base weighted by the energy the
// specular lobe leaves, then the sheen and clear-coat layers on top.
vec3 shadeLight(Surface s, vec3 l, vec3 c) {
    float NoL = dot(s.n, l);
    if (NoL <= 0.0) return vec3(0.0);
    vec3 h = normalize(l + s.v);
    float NoV = max(dot(s.n, s.v), 1e-4);
    float NoH = clamp(dot(s.n, h), 0.0, 1.0);
    float LoH = clamp(dot(l, h), 0.0, 1.0);
    vec3 F = fresnelSchlick(s.f0, LoH);
    float D, V;
    if (s.anisotropy > 0.0) {
        float at = max(s.alpha * (1.0 + s.anisotropy), 0.002);
        float ab = max(s.alpha * (1.0 - s.anisotropy), 0.002);
        D = distributionAnisotropic(NoH, dot(s.t, h), dot(s.b, h), at, ab);
        V = visibilityAnisotropic(at, ab, dot(s.t, s.v), dot(s.b, s.v), dot(s.t, l), dot(s.b, l), NoV, NoL);
    } else {
        D = distributionGGX(NoH, s.alpha);
        V = visibilitySmith(NoV, NoL, s.alpha);
    }
    vec3 result = s.diffuse * (vec3(1.0) - F) / PI + D * V * F;
    if (s.sheenColor != vec3(0.0)) {
        // The base loses roughly what the sheen layer reflects.
        float lost = max(max(s.sheenColor.r, s.sheenColor.g), s.sheenColor.b) * 0.157;
        result = result * (1.0 - lost) + s.sheenColor * distributionCharlie(NoH, s.sheenRoughness) * visibilityNeubelt(NoV, NoL);
    }
    if (s.clearcoat > 0.0) {
        float NoHc = clamp(dot(s.clearcoatNormal, h), 0.0, 1.0);
        float Fc = fresnelSchlick(vec3(0.04), LoH).x * s.clearcoat;
        float coat = distributionGGX(NoHc, s.clearcoatAlpha) * visibilityKelemen(LoH) * Fc;
        result = result * (1.0 - Fc) + coat * clamp(dot(s.clearcoatNormal, l), 0.0, 1.0) / NoL;
    }
    return result * c * (NoL * PI);
}

// Inverse-power falloff by the decay exponent, faded smoothly to 0 at the range when
// there is one (a window of (1 − (d/range)⁴)²).
float punctualFalloff(float d, float range, float decay) {
    float falloff = 1.0 / max(pow(d, decay), 0.01);
    if (range > 0.0) {
        float r = d / range;
        float window = clamp(1.0 - r * r * r * r, 0.0, 1.0);
        falloff *= window * window;
    }
    return falloff;
}

// Everything the lights and the environment give a surface.
vec3 lightSurface(Surface s, bool shadowed) {
    vec3 color = vec3(0.0);
    vec3 ambient = vec3(0.0);
    int count = int(held(frame.lighting.x));
    int caster = int(held(frame.lighting.y));
    float visibility = shadowed ? shadowVisibility() : 1.0;
    for (int i = 0; i < count; ++i) {
        Light light = lights[i];
        int kind = int(light.color.w + 0.5);
        if (kind == 0) {
            // Hemisphere: sky colour from above, ground colour from below, blended by
            // how far the normal turns towards the light's direction.
            float w = 0.5 + 0.5 * dot(s.n, light.vector.xyz);
            ambient += mix(light.ground.rgb, light.color.rgb, w);
            continue;
        }
        vec3 l;
        vec3 c = light.color.rgb;
        if (kind == 1) {
            l = light.vector.xyz;
        } else {
            vec3 toLight = light.vector.xyz - vView;
            float d = length(toLight);
            l = toLight / max(d, 1e-6);
            c *= punctualFalloff(d, light.params.x, light.params.y);
        }
        if (i == caster) c *= visibility;
        color += shadeLight(s, l, c);
    }
    color += s.diffuse * ambient;

    if (held(frame.environment.x) > 0.5) {
        // Image-based light from the pre-filtered atlas (world space): the roughest level
        // stands in for irradiance, the level matching the lobe for reflections, scaled by
        // the split-sum BRDF.
        mat3 toWorld = transpose(mat3(frame.view));
        float NoV = max(dot(s.n, s.v), 1e-4);
        vec3 r = reflect(-s.v, s.n);
        // Rough lobes lean towards the normal (the dominant direction).
        r = normalize(mix(s.n, r, (1.0 - s.alpha) * (sqrt(1.0 - s.alpha) + s.alpha)));
        vec3 irradiance = atlasRadiance(environmentAtlas, linearClamp, toWorld * s.n, 10.0);
        vec3 reflected = atlasRadiance(environmentAtlas, linearClamp, toWorld * r, levelForSigma(s.alpha * 0.8));
        vec2 ab = environmentBRDF(NoV, s.roughness);
        vec3 specular = s.f0 * ab.x + ab.y;
        vec3 light = s.diffuse * (vec3(1.0) - specular) * irradiance + reflected * specular;
        light += s.sheenColor * irradiance * 0.25 * (1.0 - 0.5 * s.sheenRoughness);
        if (s.clearcoat > 0.0) {
            float NoVc = max(dot(s.clearcoatNormal, s.v), 1e-4);
            float Fc = fresnelSchlick(vec3(0.04), NoVc).x * s.clearcoat;
            vec3 rc = reflect(-s.v, s.clearcoatNormal);
            light = light * (1.0 - Fc) + Fc * atlasRadiance(environmentAtlas, linearClamp, toWorld * rc, levelForSigma(s.clearcoatAlpha * 0.8));
        }
        color += light * frame.environment.y;
    }
    return color;
}

// The metal/roughness material. `full` reads the maps, the emission and the shadow
// (the physical PBR and instanced programs); the plain program skips them.
vec4 shadePhysical(bool full, vec4 tint) {
    vec4 base = M_COLOR * tint;
    if (full && M_OPTIONS.z > 0.5) base *= sampleMap(colorMap);
    if (base.a < M_OPTIONS.y) discard;

    float roughness = M_SURFACE.x;
    float metalness = M_SURFACE.y;
    if (full && M_MAPS.y > 0.5) roughness *= sampleMap(roughnessMap).g;
    if (full && M_MAPS.z > 0.5) metalness *= sampleMap(metalnessMap).b;
    roughness = clamp(roughness, 0.045, 1.0);
    metalness = clamp(metalness, 0.0, 1.0);

    Surface s;
    vec3 n = geometricNormal();
    s.clearcoatNormal = n;
    bool needFrame = (full && M_MAPS.x > 0.5) || M_LOBES.z > 0.5;
    vec3 t = vec3(1.0, 0.0, 0.0), b = vec3(0.0, 1.0, 0.0);
    if (needFrame) tangentFrame(n, t, b);
    if (full && M_MAPS.x > 0.5) {
        vec3 m = sampleMap(normalMap).xyz * 2.0 - 1.0;
        n = normalize(t * m.x + b * m.y + n * m.z);
    }
    s.n = n;
    s.v = dot(vView, vView) > 0.0 ? normalize(-vView) : vec3(0.0, 0.0, 1.0);
    s.diffuse = base.rgb * (1.0 - metalness);
    s.f0 = mix(vec3(0.04), base.rgb, metalness);
    s.roughness = roughness;
    s.alpha = roughness * roughness;
    vec3 across = t - n * dot(n, t);
    s.t = dot(across, across) > 1e-12 ? normalize(across) : normalize(cross(abs(n.y) < 0.99 ? vec3(0, 1, 0) : vec3(1, 0, 0), n));
    s.b = cross(n, s.t);
    s.anisotropy = M_LOBES.z > 0.5 ? clamp(M_OPTIONS.x, 0.0, 1.0) : 0.0;
    s.clearcoat = M_LOBES.x > 0.5 ? clamp(M_SURFACE.z, 0.0, 1.0) : 0.0;
    float coatRoughness = clamp(M_SURFACE.w, 0.045, 1.0);
    s.clearcoatAlpha = coatRoughness * coatRoughness;
    s.sheenColor = M_LOBES.y > 0.5 ? M_SHEEN.rgb : vec3(0.0);
    s.sheenRoughness = clamp(M_SHEEN.w, 0.07, 1.0);

    vec3 color = lightSurface(s, full);
    if (full && M_EMISSIVE.w > 0.5) {
        vec3 emission = M_EMISSIVE.rgb;
        if (M_MAPS.w > 0.5) emission *= sampleMap(emissiveMap).rgb;
        color += emission;
    }
    return vec4(color, M_OPTIONS.w > 0.5 ? 1.0 : base.a);
}

// Unlit colour: the material's colour, its map and the instance colour.
vec4 shadeBasic(vec4 tint) {
    vec4 base = M_COLOR * tint;
    if (M_OPTIONS.z > 0.5) base *= sampleMap(colorMap);
    if (base.a < M_OPTIONS.y) discard;
    return vec4(base.rgb, M_OPTIONS.w > 0.5 ? 1.0 : base.a);
}

void physicalFragment() { outColor = shadePhysical(false, vec4(1.0)); }
void physicalPBRFragment() { outColor = shadePhysical(true, vec4(1.0)); }
void instancedPhysicalFragment() { outColor = shadePhysical(true, vColor); }
void basicFragment() { outColor = shadeBasic(vec4(1.0)); }
void instancedBasicFragment() { outColor = shadeBasic(vColor); }

// Only the shadow: black, as opaque as the light it takes away times the opacity.
void shadowCatcherFragment() {
    float coverage = (1.0 - shadowVisibility()) * M_COLOR.a;
    if (coverage <= 0.0) discard;
    outColor = vec4(0.0, 0.0, 0.0, coverage);
}

// A gradient from the bottom colour through the middle one at the horizon to the top
// colour, a glow around its direction (a wide halo and a tight core), and stars: one
// candidate per cell of a grid over the sphere, lit by its hash, fading out towards
// the horizon and twinkling with time.
void skyFragment() {
    vec3 d = normalize(vWorld);
    float h = d.y;
    vec3 top = held(push.v[0].rgb), middle = held(push.v[1].rgb), bottom = held(push.v[2].rgb);
    vec3 color = h >= 0.0 ? mix(middle, top, pow(clamp(h, 0.0, 1.0), 0.6))
                          : mix(middle, bottom, pow(clamp(-h, 0.0, 1.0), 0.6));
    vec3 glowDirection = held(push.v[3].xyz);
    float glow = held(push.v[5].x);
    if (glow > 0.0 && dot(glowDirection, glowDirection) > 0.0) {
        float g = max(dot(d, normalize(glowDirection)), 0.0);
        color += push.v[4].rgb * glow * (0.35 * pow(g, 6.0) + 1.5 * pow(g, 96.0));
    }
    float stars = held(push.v[5].y);
    if (stars > 0.0) {
        const float cells = 160.0;
        ivec3 cell = ivec3(floor(d * cells));
        float n = hash3(cell);
        if (n > 0.985) {
            vec3 jitter = vec3(hash3(cell + ivec3(17, 0, 0)), hash3(cell + ivec3(0, 31, 0)), hash3(cell + ivec3(0, 0, 47)));
            vec3 centre = normalize((vec3(cell) + 0.2 + 0.6 * jitter) / cells);
            float angle = acos(clamp(dot(d, centre), -1.0, 1.0)) * cells;
            float twinkle = 0.7 + 0.3 * sin(frame.clock.x * (1.5 + 3.0 * jitter.x) + n * 100.0);
            float brightness = (n - 0.985) / 0.015;
            color += vec3(stars * brightness * twinkle * exp(-angle * angle * 60.0) * smoothstep(-0.05, 0.2, h));
        }
    }
    outColor = vec4(color, 1.0);
}

// A soft round particle.
void dustFragment() {
    vec2 p = gl_PointCoord * 2.0 - 1.0;
    float r2 = dot(p, p);
    if (r2 > 1.0) discard;
    float falloff = (1.0 - r2) * (1.0 - r2);
    outColor = vec4(push.v[0].rgb, push.v[0].a * vColor.a * falloff);
}
#endif

// ---- Shadow programs ------------------------------------------------------------
#if defined(SHADOW_PROGRAM) && defined(STAGE_VERTEX)
layout(push_constant) uniform ShadowBlock {
    mat4 shadowMatrix;
    mat4 model;
} shadowPass;
layout(location = 0) in vec3 position;
layout(set = 0, binding = 0, std430) readonly buffer ShadowInstances { mat4 shadowInstance[]; };

void shadowVertex() { gl_Position = shadowPass.shadowMatrix * shadowPass.model * vec4(position, 1.0); }

void instancedShadowVertex() {
    gl_Position = shadowPass.shadowMatrix * shadowPass.model * shadowInstance[gl_InstanceIndex] * vec4(position, 1.0);
}
#endif

// ---- Full-screen programs -------------------------------------------------------
#if defined(SCREEN_PROGRAM) && defined(STAGE_VERTEX)
layout(location = 0) out vec2 vUV;

// One triangle over the whole target; uv runs 0 to 1 across it from the top-left corner.
void quadVertex() {
    vec2 corner = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    vUV = corner;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#endif

#if defined(SCREEN_PROGRAM) && defined(STAGE_FRAGMENT)
layout(set = 0, binding = 0) uniform texture2D source0;
layout(set = 0, binding = 1) uniform texture2D source1;
layout(set = 0, binding = 2) uniform texture2D source2;
layout(set = 0, binding = 3) uniform texture2D source3;
layout(set = 0, binding = 4) uniform texture2D source4;
layout(set = 0, binding = 5) uniform sampler screenSampler;
layout(push_constant) uniform ScreenBlock { vec4 v[8]; } params;
layout(location = 0) in vec2 vUV;
layout(location = 0) out vec4 outColor;

vec4 source(texture2D t, vec2 uv) { return textureLod(sampler2D(t, screenSampler), uv, 0.0); }

// Luminosity high pass: what lies above the threshold, switched on over a soft step
// 0.01 wide so that the edge of the selection does not flicker.
void highPassFragment() {
    vec4 c = source(source0, vUV);
    float threshold = params.v[0].x;
    float w = smoothstep(threshold, threshold + params.v[0].y, luminance(c.rgb));
    outColor = vec4(c.rgb * w, 1.0);
}

// One direction of a separable Gaussian (sigma = radius texels of the target): the
// centre weight and up to eleven symmetric pairs, normalised by their sum so that the
// blur keeps energy. Sampling the source at the target's texel spacing also halves it
// when the source is twice the size.
void blurFragment() {
    vec2 direction = params.v[0].xy;
    vec2 texel = params.v[0].zw;
    int radius = int(held(params.v[1].x) + 0.5);
    float weights[12] = float[12](params.v[2].x, params.v[2].y, params.v[2].z, params.v[2].w, params.v[3].x,
                                  params.v[3].y, params.v[3].z, params.v[3].w, params.v[4].x, params.v[4].y,
                                  params.v[4].z, params.v[4].w);
    vec3 sum = source(source0, vUV).rgb * weights[0];
    float total = weights[0];
    for (int i = 1; i < 12 && i < radius; ++i) {
        vec2 offset = direction * texel * float(i);
        sum += (source(source0, vUV + offset).rgb + source(source0, vUV - offset).rgb) * weights[i];
        total += 2.0 * weights[i];
    }
    outColor = vec4(sum / max(total, 1e-6), 1.0);
}

// The five blurred levels summed; the radius moves weight from the tight levels
// (factors 1.0 to 0.2) to the wide ones (0.2 to 1.0). The factors always add up to 3,
// so their sum is divided by it: at strength 1 the glow carries as much light as the
// high pass let through, only spread out.
void compositeFragment() {
    float strength = params.v[0].x;
    float radius = params.v[0].y;
    vec3 sum = vec3(0.0);
    sum += mix(1.0, 0.2, radius) * source(source0, vUV).rgb;
    sum += mix(0.8, 0.4, radius) * source(source1, vUV).rgb;
    sum += mix(0.6, 0.6, radius) * source(source2, vUV).rgb;
    sum += mix(0.4, 0.8, radius) * source(source3, vUV).rgb;
    sum += mix(0.2, 1.0, radius) * source(source4, vUV).rgb;
    outColor = vec4(sum * (strength / 3.0), 1.0);
}

// Added onto the picture (source alpha, one): the colour is divided by the alpha it
// carries, so exactly the bloom is added, and alpha² = the bloom's brightest channel
// (at most 1) is added to the coverage of a transparent frame.
void copyFragment() {
    vec3 c = max(source(source0, vUV).rgb, vec3(0.0));
    float coverage = clamp(max(max(c.r, c.g), c.b), 0.0, 1.0);
    float a = sqrt(coverage);
    outColor = a > 1e-3 ? vec4(c / a, a) : vec4(0.0);
}

// The filmic curve: the ACES reference transform as fitted by Stephen Hill (input
// matrix, rational fit of the tone scale and display transform, output matrix).
vec3 toneFilmic(vec3 c) {
    const mat3 inputMatrix = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
    const mat3 outputMatrix = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);
    c = inputMatrix * c;
    vec3 a = c * (c + 0.0245786) - 0.000090537;
    vec3 b = c * (0.983729 * c + 0.4329510) + 0.238081;
    return clamp(outputMatrix * (a / b), 0.0, 1.0);
}

// The neutral curve (Khronos PBR Neutral): colours below 0.76 pass unchanged so base
// colours show as authored; above it the peak channel is compressed and the colour
// desaturated towards white.
vec3 toneNeutral(vec3 c) {
    const float start = 0.8 - 0.04;
    const float desaturation = 0.15;
    float x = min(c.r, min(c.g, c.b));
    float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    c -= offset;
    float peak = max(c.r, max(c.g, c.b));
    if (peak < start) return c;
    float d = 1.0 - start;
    float newPeak = 1.0 - d * d / (peak + d - start);
    c *= newPeak / peak;
    float g = 1.0 - 1.0 / (desaturation * (peak - newPeak) + 1.0);
    return mix(c, vec3(newPeak), g);
}

vec3 toneMap(vec3 c, float neutral, float exposure) {
    c = max(c, vec3(0.0)) * exposure;
    return held(neutral) > 0.5 ? toneNeutral(c) : toneFilmic(c);
}

// The sRGB transfer function (the targets store bytes as they are).
vec3 encodeSRGB(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

// Straight colour and coverage of a premultiplied pixel.
vec4 unpremultiply(vec4 c) {
    float a = clamp(c.a, 0.0, 1.0);
    return vec4(a > 0.0 ? c.rgb / a : vec3(0.0), a);
}

// The grade on a tone-mapped colour: tint multiplies, fade blends towards its colour,
// the vignette darkens smoothly towards the corners (round on screen whatever the aspect).
vec3 grade(vec3 c, vec2 uv, vec3 tint, float fade, vec3 fadeColor, float vignette, float aspect) {
    c *= tint;
    c = mix(c, fadeColor, clamp(fade, 0.0, 1.0));
    if (held(vignette) != 0.0) {
        vec2 p = (uv - 0.5) * vec2(aspect, 1.0);
        float r = length(p) / length(vec2(aspect, 1.0) * 0.5);
        c *= clamp(1.0 - vignette * smoothstep(0.3, 1.1, r), 0.0, 1.0);
    }
    return c;
}

// Encoding for the 8-bit target, with film grain added in display terms: a fresh
// noise value per pixel and frame, centred on 0.
vec3 finish(vec3 c, float grain, float time) {
    vec3 encoded = encodeSRGB(c);
    if (held(grain) != 0.0) {
        uvec2 pixel = uvec2(gl_FragCoord.xy);
        float n = hash1(pixel.x * 1973u + pixel.y * 9277u + uint(time * 60.0 + 0.5) * 26699u) - 0.5;
        encoded += n * grain * 0.2;
    }
    return clamp(encoded, 0.0, 1.0);
}

// Tone mapping into the intermediate (two-step output).
void outputFragment() { outColor = vec4(toneMap(source(source0, vUV).rgb, params.v[0].x, params.v[0].y), 1.0); }

void outputTransparentFragment() {
    vec4 c = unpremultiply(source(source0, vUV));
    outColor = vec4(toneMap(c.rgb, params.v[0].x, params.v[0].y) * c.a, c.a);
}

// Chromatic aberration: red and blue read further out and further in along the
// direction from the centre, by a shift that grows towards the edges.
vec2 aberrationShift(vec2 uv, float amount) { return (uv - 0.5) * amount * 0.02; }

void gradeFragment() {
    vec2 shift = aberrationShift(vUV, params.v[0].x);
    vec3 c = vec3(source(source0, vUV + shift).r, source(source0, vUV).g, source(source0, vUV - shift).b);
    c = grade(c, vUV, params.v[1].rgb, params.v[0].w, params.v[2].rgb, params.v[0].y, params.v[3].x);
    outColor = vec4(finish(c, params.v[0].z, params.v[3].y), 1.0);
}

void gradeTransparentFragment() {
    vec2 shift = aberrationShift(vUV, params.v[0].x);
    vec4 r = source(source0, vUV + shift), g = source(source0, vUV), b = source(source0, vUV - shift);
    vec4 c = unpremultiply(vec4(r.r, g.g, b.b, max(g.a, max(r.a, b.a))));
    vec3 graded = grade(c.rgb, vUV, params.v[1].rgb, params.v[0].w, params.v[2].rgb, params.v[0].y, params.v[3].x);
    outColor = vec4(finish(graded, params.v[0].z, params.v[3].y) * c.a, c.a);
}

// Tone mapping and grade in one step (no aberration).
void outputGradeFragment() {
    vec3 c = toneMap(source(source0, vUV).rgb, params.v[0].x, params.v[0].y);
    c = grade(c, vUV, params.v[2].rgb, params.v[1].w, params.v[3].rgb, params.v[1].y, params.v[4].x);
    outColor = vec4(finish(c, params.v[1].z, params.v[4].y), 1.0);
}

void outputGradeTransparentFragment() {
    vec4 c = unpremultiply(source(source0, vUV));
    vec3 graded = toneMap(c.rgb, params.v[0].x, params.v[0].y);
    graded = grade(graded, vUV, params.v[2].rgb, params.v[1].w, params.v[3].rgb, params.v[1].y, params.v[4].x);
    outColor = vec4(finish(graded, params.v[1].z, params.v[4].y) * c.a, c.a);
}

// A painted canvas into a 3D texture, texel for texel. The canvas holds premultiplied
// sRGB bytes; materials take straight colour, so the copy divides by coverage (in the
// same encoded terms the canvas blended in) and writes bytes the texture decodes as sRGB.
void canvasToTexture3DFragment() {
    vec4 c = texelFetch(sampler2D(source0, screenSampler), ivec2(gl_FragCoord.xy), 0);
    outColor = c.a > 0.0 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);
}
#endif

// ---- Kernels: the environment atlas --------------------------------------------
#ifdef STAGE_COMPUTE
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform texture2D kernelSource;
layout(set = 0, binding = 1, rgba16f) uniform image2D kernelTarget;
layout(set = 0, binding = 2) uniform sampler kernelSampler;

#if defined(ENTRY_pmremFace)
layout(push_constant) uniform FaceBlock { ivec2 corner; } faceBlock;
#elif defined(ENTRY_pmremBlur)
layout(push_constant) uniform BlurBlock {
    vec2 origin;      // top-left corner of the output level's region
    float size;       // output face size
    float unused0;
    float samples;    // taps on each side, the centre included
    float latitudinal;
    float dTheta;     // radians between taps
    float mip;        // 8 − the input level
    vec3 poleAxis;
    float unused1;
    float weights[20];
} blur;
#endif

// Zeros, so levels a bake leaves out read as black.
void clearAtlas() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(kernelTarget)))) return;
    imageStore(kernelTarget, p, vec4(0.0));
}

#if defined(ENTRY_pmremFace)
// A rendered 256 × 256 face into its square of level 0, texel for texel.
void pmremFace() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= 256 || p.y >= 256) return;
    imageStore(kernelTarget, faceBlock.corner + p, texelFetch(sampler2D(kernelSource, kernelSampler), p, 0));
}
#endif

#if defined(ENTRY_pmremBlur)
// Half of a Gaussian blur on the sphere: every output texel gathers taps along a great
// circle through its direction — around the pole axis for the longitudinal half, towards
// and away from it for the latitudinal half — weighted by the normalised weights, from
// the input level; the two halves together blur in both directions. Taps beyond 20 per
// side are not taken.
void pmremBlur() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    int s = int(held(blur.size) + 0.5);
    if (p.x >= 3 * s || p.y >= 2 * s) return;
    int faceIndex = (p.y / s) * 3 + p.x / s;
    vec2 st = (vec2(p % s) + 0.5) / float(s);
    vec3 d = faceDirection(faceIndex, st);
    int inputLevel = clamp(int(floor(8.0 - held(blur.mip) + 0.5)), 0, 10);

    vec3 pole = normalize(held(blur.poleAxis));
    vec3 axis = pole;
    if (held(blur.latitudinal) > 0.5) {
        axis = cross(pole, d);
        if (dot(axis, axis) < 1e-12) axis = cross(abs(pole.x) < 0.9 ? vec3(1, 0, 0) : vec3(0, 1, 0), pole);
        axis = normalize(axis);
    }
    int taps = clamp(int(held(blur.samples)), 1, 20);
    vec3 sum = blur.weights[0] * atlasLevel(kernelSource, kernelSampler, d, inputLevel);
    for (int i = 1; i < taps; ++i) {
        float theta = blur.dTheta * float(i);
        sum += blur.weights[i] * (atlasLevel(kernelSource, kernelSampler, rotateAbout(d, axis, theta), inputLevel) +
                                  atlasLevel(kernelSource, kernelSampler, rotateAbout(d, axis, -theta), inputLevel));
    }
    imageStore(kernelTarget, ivec2(blur.origin) + p, vec4(sum, 1.0));
}
#endif
#endif

void main() { ENTRY(); }
