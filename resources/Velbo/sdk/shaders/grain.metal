// Grain gradient: up to seven colours in one of seven moving shapes, broken up by
// grainy noise. Needs the sizing text before it.

float grainMod289(float x) {
    return x - 289.0 * floor(x / 289.0);
}

float2 grainMod289v2(float2 x) {
    return x - 289.0 * floor(x / 289.0);
}

float3 grainMod289v3(float3 x) {
    return x - 289.0 * floor(x / 289.0);
}

float3 grainPermute(float3 x) {
    return grainMod289v3((34.0 * x + 1.0) * x);
}

float simplex(float2 v) {
    float4 C = float4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);
    float2 i = floor(v + dot(v, C.yy));
    float2 x0 = v - i + dot(i, C.xx);
    float2 i1 = x0.x > x0.y ? float2(1.0, 0.0) : float2(0.0, 1.0);
    float4 x12 = x0.xyxy + C.xxzz;
    x12.xy = x12.xy - i1;
    i = grainMod289v2(i);
    float3 p = grainPermute(grainPermute(i.y + float3(0.0, i1.y, 1.0)) + i.x + float3(0.0, i1.x, 1.0));
    float3 m = max(0.5 - float3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);
    m = m * m;
    m = m * m;
    float3 x = 2.0 * fract(p * C.www) - 1.0;
    float3 h = abs(x) - 0.5;
    float3 ox = floor(x + 0.5);
    float3 a0 = x - ox;
    m = m * (1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h));
    float3 g;
    g.x = a0.x * x0.x + h.x * x0.y;
    g.yz = a0.yz * x12.xz + h.yz * x12.yw;
    return 130.0 * dot(m, g);
}

float grainTexel(texture2d<float> tex, float2 cell) {
    return tex.sample(linearClamp, fract(cell / 100.0 + 0.5)).r;
}

float valueNoise(texture2d<float> tex, float2 p) {
    float2 i = floor(p);
    float2 f = fract(p);
    float2 w = f * f * (3.0 - 2.0 * f);
    float a = grainTexel(tex, i);
    float b = grainTexel(tex, i + float2(1.0, 0.0));
    float c = grainTexel(tex, i + float2(0.0, 1.0));
    float d = grainTexel(tex, i + float2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float2 grainRotate(float2 v, float a) {
    float c = cos(a);
    float s = sin(a);
    return float2(c * v.x - s * v.y, s * v.x + c * v.y);
}

float grainFbm(float2 p) {
    float total = 0.0;
    float amplitude = 0.2;
    for (int octave = 0; octave < 3; octave++) {
        total = total + amplitude * simplex(p);
        p = grainRotate(p, 0.3) * 1.99;
        amplitude = amplitude * 0.6;
    }
    return total;
}

float hash11(float p) {
    p = fract(p * 0.3183099) + 0.1;
    p = p * (p + 19.19);
    return fract(p * p);
}

float4 grainPremultiplied(float4 c) {
    return float4(c.rgb * c.a, c.a);
}

float grainWave(float2 p, float t) {
    return 1.0 - smoothstep(-1.0, 1.0, p.y + cos(0.5 * p.x - 4.0 * t) * sin(1.5 * p.x + 2.0 * t) * (0.75 + 0.25 * cos(6.0 * t)));
}

float grainDots(float2 p, float t) {
    float stripe = floor(2.0 * p.x / 6.283185307179586);
    float rho = hash11(stripe * 100.0);
    rho = sign(rho - 0.5) * pow(4.0 * abs(rho), 0.3);
    float v = abs(sin(p.x) * cos(p.y - 5.0 * rho * t));
    return v * v * v * v;
}

float grainTruchet(texture2d<float> tex, float2 p, float t) {
    float n = (valueNoise(tex, p * 0.4 - 3.75 * t) - 0.5) * 0.1;
    float2 tp = (p + float2(10.0, 0.0)) * 0.6;
    float2 tile = floor(tp);
    float2 f = fract(tp);
    float pick = floor(grainTexel(tex, tile) * 4.0);
    f.x = (pick == 1.0 || pick >= 3.0) ? 1.0 - f.x : f.x;
    f.y = pick >= 2.0 ? 1.0 - f.y : f.y;
    float shape = 0.0;
    float d = length(f);
    shape = shape + smoothstep(0.2, 0.55, d + n) * (1.0 - smoothstep(0.45, 0.8, d - n));
    d = length(f - 1.0);
    shape = shape + smoothstep(0.2, 0.55, d + n) * (1.0 - smoothstep(0.45, 0.8, d - n));
    return pow(shape, 1.5);
}

float grainCorners(float2 p, float t) {
    float2 c = p * 0.6;
    float2 a = smoothstep(0.0, 0.5, c + float2(0.1 + 0.1 * sin(3.0 * t), 0.2 - 0.1 * sin(5.25 * t))) * smoothstep(0.0, 0.5, 1.0 - c);
    float2 b = smoothstep(0.0, 0.5, -c + float2(0.1 + 0.1 * sin(3.0 * t), 0.2 - 0.1 * cos(5.25 * t))) * smoothstep(0.0, 0.5, 1.0 + c);
    float shape = 1.0 - a.x * a.y - b.x * b.y;
    return 1.0 - smoothstep(0.0, 1.0, shape);
}

float grainRipple(float2 p, float t) {
    float d = length(0.4 * (p * 2.0));
    return sin(pow(d, 1.2) * 5.0 - 3.0 * t) * 0.5 + 0.5;
}

float grainBall(float2 p, float2 path) {
    float v = 1.0 - min(1.0, length(p + path));
    return 0.5 * v * v * v * v * v;
}

float grainBlob(float2 p, float t) {
    float tt = 2.0 * t;
    float shape = 0.0;
    shape = shape + grainBall(p, 0.25 * float2(1.3 * sin(tt), 0.2 + 1.3 * cos(0.6 * tt + 4.0)));
    shape = shape + grainBall(p, 0.2 * float2(1.2 * sin(-tt), 1.3 * sin(1.6 * tt)));
    shape = shape + grainBall(p, 0.25 * float2(1.7 * cos(-0.6 * tt), cos(-1.6 * tt)));
    shape = shape + grainBall(p, 0.3 * float2(1.4 * cos(0.8 * tt), 1.2 * sin(-0.6 * tt - 3.0)));
    shape = smoothstep(0.0, 0.9, shape);
    return shape * smoothstep(0.25, 0.3, shape);
}

float grainSphere(float2 p, float t) {
    float2 c = p * 2.0;
    float r2 = dot(c, c);
    float3 normal = float3(c.x, c.y, sqrt(max(1.0 - r2, 0.0)));
    float3 light = normalize(float3(cos(1.5 * t), 0.8, sin(1.25 * t)));
    return r2 < 1.0 ? 0.5 + 0.5 * dot(light, normal) : 0.0;
}

float4 shade(PassIn q, constant Uniforms& un, texture2d<float> noiseTex) {
    Sizing s;
    s.res = q.size;
    s.pixelRatio = q.scale;
    s.fit = un.fit;
    s.scale = un.zoom;
    s.rotation = un.rotation;
    s.offsetX = un.offsetX;
    s.offsetY = un.offsetY;
    s.originX = un.originX;
    s.originY = un.originY;
    s.worldWidth = un.worldWidth;
    s.worldHeight = un.worldHeight;
    float t = 0.1 * (un.time + 7.0);
    float turn = -un.rotation * 0.017453292519943295;

    // Everything the shape's screen-space width depends on is computed without
    // branching, so derivatives hold on every pixel, helper pixels included.
    SizedUV object = objectUV(s, q.uv);
    float2 objectGrain = (grainRotate(object.uv, turn) * un.zoom - sizingOffset(s)) * object.box * 0.7;

    SizedUV pattern = patternUV(s, q.uv);
    float2 given = sizingGiven(s);
    float ratio = given.x / given.y;
    float2 k = s.res / pattern.box;
    float plain = ratio * min(given.x / ratio, given.y);
    float2 patternGrain = 100.0 * grainRotate(pattern.uv, turn) * un.zoom;
    patternGrain = un.fit > 0.5 ? patternGrain / (plain / pattern.box.x) : patternGrain;
    patternGrain = (patternGrain - sizingOffset(s) / k) * 1.6;

    bool isObject = un.shape > 3.5;
    float2 p = isObject ? object.uv : 0.5 * pattern.uv;
    float2 g = isObject ? objectGrain : patternGrain;

    float shape = grainWave(p, t);
    shape = un.shape > 1.5 ? grainDots(p, t) : shape;
    shape = un.shape > 2.5 ? grainTruchet(noiseTex, p, t) : shape;
    shape = un.shape > 3.5 ? grainCorners(p, t) : shape;
    shape = un.shape > 4.5 ? grainRipple(p, t) : shape;
    shape = un.shape > 5.5 ? grainBlob(p, t) : shape;
    shape = un.shape > 6.5 ? grainSphere(p, t) : shape;

    float count = clamp(floor(un.colorsCount + 0.5), 1.0, 7.0);
    float base = simplex(g * 0.5);
    float f1 = grainFbm(g * 0.002 + 10.0);
    float f2 = grainFbm(g * 0.003);
    float f3 = grainFbm(g * 0.001);
    float f4 = grainFbm(grainRotate(g * 0.4, 2.0));
    float distortion = base * simplex(g * 0.2) - f1 - f2;
    float grainNoise = clamp(0.75 * base - f3 - f4, 0.0, 1.0);
    shape = shape + un.intensity * 2.0 / count * (distortion + 0.5) + un.noise * 10.0 / count * grainNoise;

    // Never zero, so the ramp's edges never meet (smoothstep needs them apart).
    float aa = max(fwidth(shape), 0.0001);
    shape = clamp(shape - 0.5 / count, 0.0, 1.0);
    float coverage = smoothstep(0.0, un.softness + 2.0 * aa, clamp(shape * count, 0.0, 1.0));
    float mixer = shape * (count - 1.0);

    float4 colors[7];
    colors[0] = un.color0;
    colors[1] = un.color1;
    colors[2] = un.color2;
    colors[3] = un.color3;
    colors[4] = un.color4;
    colors[5] = un.color5;
    colors[6] = un.color6;
    float4 color = grainPremultiplied(colors[0]);
    for (int i = 1; i < 7; i++) {
        if (float(i) > count - 1.0) {
            break;
        }
        float m = smoothstep(0.5 - 0.5 * un.softness - aa, 0.5 + 0.5 * un.softness + aa, clamp(mixer - float(i - 1), 0.0, 1.0));
        color = mix(color, grainPremultiplied(colors[i]), m);
    }
    color = color * coverage;
    float4 result = color + grainPremultiplied(un.colorBack) * (1.0 - color.a);
    return clamp(result, 0.0, 1.0);
}
