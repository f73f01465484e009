// Paper: grain, fibre, folds, wrinkles, crumples and drops lit from one side, alone or
// under a picture that bends with them. Needs the sizing text before it.

float lst(float e0, float e1, float x) {
    return clamp((x - e0) / (e1 - e0), 0.0, 1.0);
}

float hash21(float2 p) {
    p = fract(p * float2(0.3183099, 0.3678794)) + 0.1;
    p = p + dot(p, p + 19.19);
    return fract(p.x * p.y);
}

float2 hash22(float2 p) {
    p = fract(p * float2(0.3183099, 0.3678794)) + 0.1;
    p = p + dot(p, p.yx + 19.19);
    return float2(fract(p.x * p.y), fract(p.x + p.y));
}

// The noise texture tiles; clamp-to-edge sampling needs the coordinate wrapped first.
float4 paperNoise(texture2d<float> tex, float2 p) {
    return tex.sample(linearClamp, fract(p));
}

float2 paperRotate(float2 v, float a) {
    float c = cos(a);
    float s = sin(a);
    return float2(c * v.x - s * v.y, s * v.x + c * v.y);
}

float4 premultiplied(float4 c) {
    return float4(c.rgb * c.a, c.a);
}

float4 over(float4 top, float4 below) {
    return top + below * (1.0 - top.a);
}

// Crumples: soft Voronoi cells, each tilted its own way.
struct Crumple {
    float2 tilt;
    float depth;
};

Crumple crumpleAt(float2 p, float count, float seed) {
    int n = int(clamp(floor(count + 0.5), 2.0, 15.0));
    float best = 1e9;
    float second = 1e9;
    float2 bestCentre = float2(0.0, 0.0);
    float2 bestTilt = float2(0.0, 0.0);
    float2 sumTilt = float2(0.0, 0.0);
    float sumWeight = 0.0;
    for (int i = 0; i < 15; i++) {
        if (i >= n) {
            break;
        }
        float fi = float(i);
        float2 h = hash22(float2(fi, fi * seed));
        float radius = sqrt(h.x);
        float2 centre = radius * float2(cos(6.2831853 * h.y), sin(6.2831853 * h.y));
        float2 r = hash22(float2(fi + 17.0, fi * seed + 3.0));
        float a = 6.2831853 * r.x;
        float2 tilt = float2(cos(a), sin(a)) * mix(0.3, 1.7, r.y * r.y) * mix(0.7, 1.0, radius);
        float d = length(p - centre);
        if (d < best) {
            second = best;
            best = d;
            bestCentre = centre;
            bestTilt = tilt;
        } else if (d < second) {
            second = d;
        }
        // Weights fall off quickly with the distance, so tilts blend only across borders.
        float w = exp(-40.0 * d);
        sumTilt = sumTilt + tilt * w;
        sumWeight = sumWeight + w;
    }
    float2 blended = sumTilt / max(sumWeight, 1e-6);
    float border = second - best;
    float soft = smoothstep(0.0, 0.06, border);
    float2 tilt = mix(blended, bestTilt, soft);
    // Neighbouring cells round the shoulders: the tilt eases off next to a border.
    tilt = tilt * mix(0.55, 1.0, smoothstep(0.0, 0.12, border));
    Crumple result;
    result.tilt = tilt;
    result.depth = clamp(0.5 + 0.5 * dot(tilt, p - bestCentre), 0.0, 1.0);
    return result;
}

// Wrinkles: octaves of finer cells, each cell kept by chance and tilted.
struct Wrinkle {
    float2 gradient;
    float depth;
};

Wrinkle wrinklesAt(float2 p, float size) {
    float frequency = mix(10.0, 1.0, size);
    float amplitude = 0.2;
    float2 gradient = float2(0.0, 0.0);
    float depth = 0.0;
    for (int octave = 0; octave < 3; octave++) {
        float2 x = p * frequency + float(octave) * 13.7;
        float2 cell = floor(x);
        float2 f = x - cell;
        float best = 1e9;
        float2 tilt = float2(0.0, 0.0);
        float2 toPoint = float2(0.0, 0.0);
        for (int j = -1; j <= 1; j++) {
            for (int i = -1; i <= 1; i++) {
                float2 g = float2(float(i), float(j));
                float2 h = hash22(cell + g);
                if (hash21(cell + g + 7.31) < 0.8) {
                    float2 d = g + h - f;
                    float dd = dot(d, d);
                    if (dd < best) {
                        best = dd;
                        float a = 6.2831853 * hash21(cell + g + 2.17);
                        tilt = float2(cos(a), sin(a));
                        toPoint = d;
                    }
                }
            }
        }
        gradient = gradient + amplitude * tilt;
        depth = depth + amplitude * dot(tilt, -toPoint);
        frequency = frequency * 2.1;
        amplitude = amplitude * (0.5 + 0.2 * gradient.x);
    }
    Wrinkle result;
    result.gradient = gradient;
    result.depth = clamp(0.5 + depth, 0.0, 1.0);
    return result;
}

// One fold axis: where the point lies against the middle of its fold cell.
struct Fold {
    float slope;
    float dark;
    float lift;
    float ink;
};

Fold foldAt(float x, float count, float offset, float pixel) {
    float cell = x * count + offset;
    float dx = fract(cell) - 0.5;
    float radius = 0.3;
    Fold result;
    result.dark = smoothstep(0.0, 1.0, abs(dx) / radius);
    float lift = clamp(1.0 - abs(dx) / radius, 0.0, 1.0);
    result.lift = lift * lift;
    float slope = clamp(dx / max(count * pixel, 1e-6), -1.0, 1.0) * (1.0 - result.dark);
    float crease = 1.0 - clamp(abs(dx) / max(1.5 * count * pixel, 1e-6), 0.0, 1.0);
    result.slope = slope - 0.5 * crease;
    result.ink = mix(0.96, 1.0, result.dark);
    return result;
}

float paperRoughness(texture2d<float> tex, float2 p, float size, float pixel) {
    float total = 0.0;
    float norm = 0.0;
    float amplitude = 1.0;
    float frequency = size * 0.004;
    for (int octave = 0; octave < 4; octave++) {
        float2 uv = p * frequency + float(octave) * 0.37;
        // Octaves finer than a pixel fade out instead of aliasing.
        float footprint = pixel * frequency * 128.0;
        float fade = 1.0 - smoothstep(0.5, 1.0, footprint);
        float4 n = paperNoise(tex, uv);
        total = total + amplitude * fade * (n.r - n.g);
        norm = norm + amplitude;
        frequency = frequency * 2.1;
        amplitude = amplitude * 0.8;
    }
    float d = 0.5 + total / norm;
    return 3.0 * d * d - 0.7;
}

float paperFibre(texture2d<float> tex, float2 p, float size) {
    float2 gradient = float2(0.0, 0.0);
    float frequency = size * 0.05;
    float e = 1.0 / 128.0;
    for (int octave = 0; octave < 5; octave++) {
        float2 uv = paperRotate(p, 0.8 * float(octave)) * frequency + float(octave) * 0.21;
        float bx = paperNoise(tex, uv + float2(e, 0.0)).b - paperNoise(tex, uv - float2(e, 0.0)).b;
        float by = paperNoise(tex, uv + float2(0.0, e)).b - paperNoise(tex, uv - float2(0.0, e)).b;
        gradient = gradient + paperRotate(float2(bx, by), -0.8 * float(octave));
        frequency = frequency * 1.7;
    }
    return clamp(length(gradient) * 0.333, 0.0, 1.0);
}

float paperDrops(float2 p, float2 shift) {
    float2 x = p * 10.0;
    float2 cell = floor(x);
    float product = 1.0;
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            float2 c = cell + float2(float(i), float(j));
            float2 point = c + hash22(c + 50.0 * shift);
            float2 d = x - point;
            product = product * min(1.0, dot(d, d));
        }
    }
    return lst(0.09, 0.08, sqrt(sqrt(product)));
}

float4 shade(PassIn q, constant Uniforms& un, texture2d<float> image, texture2d<float> noise) {
    bool hasImage = un.isImage > 0.5;
    float ar = hasImage ? float(image.get_width()) / max(float(image.get_height()), 1.0) : 1.0;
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
    s.worldWidth = 0.0;
    s.worldHeight = 0.0;

    float2 u = imageUV(s, q.uv, ar);
    float2 P = (u - 0.5) * float2(ar, 1.0);
    // Screen-space steps of u: the mapping evaluated again one pixel over. Only the
    // pass uv is differentiated, so the widths hold on every pixel whatever the GPU
    // makes of derivatives of values read from buffers.
    float2 ux = imageUV(s, q.uv + dfdx(q.uv), ar) - u;
    float2 uy = imageUV(s, q.uv + dfdy(q.uv), ar) - u;
    float2 Px = ux * float2(ar, 1.0);
    float2 Py = uy * float2(ar, 1.0);
    float pixel = max(length(Px), length(Py));
    float2 widthP = abs(Px) + abs(Py);

    // Light from one side; folds take a light turned within the angle's quarter.
    float a = un.angle * 0.017453292519943295;
    float2 light = float2(sin(a), -cos(a));
    float sector = floor(un.angle / 90.0) * 90.0;
    float within = (un.angle - sector) / 90.0;
    float fa = (sector + mix(12.0, 78.0, within)) * 0.017453292519943295;
    float2 foldLight = float2(sin(fa), -cos(fa));
    float grazing = 0.7;

    float2 relief = float2(0.0, 0.0);
    float amount = 0.0;
    float ink = 1.0;
    float2 foldSlope = float2(0.0, 0.0);
    float foldDepth = 0.0;
    float crumpleDepth = 0.5;
    float wrinkleDepth = 0.5;
    float2 flow = float2(0.0, 0.0);
    float pattern = 0.0;

    if (un.crumples > 0.0 || un.folds > 0.0 || un.wrinkles > 0.0) {
        float2 warpAt = P * 0.1 + 0.2 + 0.6 * fract(0.017 * un.seed);
        float2 warp = paperNoise(noise, warpAt).rg - 0.5;
        float2 cp = P * 0.9 + 0.012 * warp;

        if (un.crumples > 0.0) {
            Crumple c = crumpleAt(cp, un.crumpleCount, un.seed);
            float2 tilt = c.tilt - 0.1 * dot(c.tilt, light) * light;
            relief = relief + 0.5 * un.crumples * tilt;
            amount = amount + 0.6 * un.crumples;
            crumpleDepth = c.depth;
            flow = un.crumples * c.tilt;
        }

        if (un.wrinkles > 0.0) {
            Wrinkle w = wrinklesAt(cp, un.wrinkleSize);
            float2 g = w.gradient - 0.65 * dot(w.gradient, light) * light;
            relief = relief + 1.5 * un.wrinkles * g;
            amount = amount + 0.6 * un.wrinkles;
            wrinkleDepth = w.depth;
        }

        if (un.folds > 0.0) {
            float2 fp = P + 0.03 * flow;
            float countX = mix(3.0, 0.5, un.foldSizeX);
            float countY = mix(3.0, 0.5, un.foldSizeY);
            Fold fx = foldAt(fp.x, countX, 1.0 - 2.0 * un.foldOffsetX, widthP.x);
            Fold fy = foldAt(fp.y, countY, 1.0 - 2.0 * un.foldOffsetY, widthP.y);
            foldSlope = un.folds * float2(fx.slope, fy.slope);
            amount = amount + un.folds;
            ink = ink * mix(1.0, fx.ink * fy.ink * mix(0.5, 0.3, fx.dark * fy.dark), un.folds);
            foldDepth = un.folds * (fy.lift * foldLight.y - fx.lift * foldLight.x);
        }
    }

    if (amount > 0.0) {
        float slope = clamp(dot(relief, light) + dot(foldSlope, foldLight), -1.2, 1.2);
        float lit = max(cos(slope + grazing), 0.0);
        float side = mix(0.5, 1.0, clamp(0.5 + dot(u - 0.5, light), 0.0, 1.0));
        pattern = pattern + (clamp(amount, 0.0, 1.0) * cos(grazing) + lit - cos(grazing)) * ink * side;
    }

    P = P + 0.04 * flow;
    float2 shift = floor(fract(un.seed * float2(0.7548776662, 0.5698402909)) * 50.0) / 50.0;

    float rough = 0.0;
    if (un.roughness > 0.0) {
        float size = mix(3.2, 0.8, un.roughnessSize);
        float2 rp = 1000.0 * P;
        rough = un.roughness * paperRoughness(noise, rp, size, pixel * 1000.0);
        rough = rough + un.roughness * 0.6 * un.roughnessRows * (fract(0.05 * size * dot(rp, light)) - 0.5);
        pattern = pattern + rough;
    }

    float fibre = 0.0;
    if (un.fiber > 0.0) {
        float size = mix(4.0, 1.0, un.fiberSize);
        fibre = un.fiber * paperFibre(noise, 50.0 * P, size);
        pattern = pattern + fibre;
    }

    float dropValue = 0.0;
    if (un.drops > 0.0) {
        dropValue = un.drops * 0.5 * paperDrops(P, shift);
    }

    pattern = clamp(pattern, 0.0, 1.0);

    float4 shadow = premultiplied(un.colorShadow);
    float4 paper = over(shadow * pattern, premultiplied(un.colorPaper));

    // The picture bends with the relief.
    float2 c = u - 0.5;
    float edge = smoothstep(0.0, 1.0, 2.0 * max(abs(c.x), abs(c.y)));
    float bend = 0.15 * un.crumples * (crumpleDepth - 0.5)
        + mix(0.38, 0.0175, edge) * un.wrinkles * (wrinkleDepth - 0.5)
        + 0.05 * foldDepth;
    float k = un.clip > 0.5 ? 0.1 : 1.0;
    c = c * (1.0 - un.distortion * bend) - un.distortion * k * 0.002 * light * dropValue;
    float2 at = 0.5 + c * (1.0 - abs(un.distortion) * k * 0.02 * (rough + fibre) * dot(c, c));

    // The frame's edge width comes from the undistorted point.
    float2 aa = abs(ux) + abs(uy);
    float sharp = 0.5 / clamp(max(aa.x, aa.y), 0.00001, 0.02);
    float inside = min(min(at.x, 1.0 - at.x), min(at.y, 1.0 - at.y));
    float frame = clamp(inside * sharp + 0.5, 0.0, 1.0);

    float4 result = paper;
    if (hasImage) {
        // The level of detail from the same steps, for the reason above.
        float2 texels = float2(float(image.get_width()), float(image.get_height()));
        float footprint = max(length(ux * texels), length(uy * texels));
        float4 picture = image.sample(linearMipClamp, at, level(log2(max(footprint, 1.0))));
        float3 rgb = picture.rgb / max(picture.a, 0.00001);
        frame = frame * picture.a;
        float3 tint = 1.0 - paper.a + paper.rgb;
        float3 pic = rgb * tint * un.blending + rgb * (1.0 - un.blending);
        float hi = max(max(rgb.r, rgb.g), rgb.b);
        float lo = min(min(rgb.r, rgb.g), rgb.b);
        float mid = rgb.r + rgb.g + rgb.b - hi - lo;
        float saturation = hi - lo;
        float secondary = (mid - lo) / max(saturation, 0.00001);
        float luma = dot(rgb, float3(0.2126, 0.7152, 0.0722));
        float dampen = mix(0.0, 0.7, un.blending) * max(saturation * (1.0 - 0.5 * secondary), 1.0 - luma);
        pic = mix(pic, float3(1.0, 1.0, 1.0), 0.6 * pow(dampen, 2.0 + 3.0 * pattern));
        float4 covered = float4(clamp(pic, 0.0, 1.0), 1.0) * frame;
        if (un.clip > 0.5) {
            result = covered;
        } else {
            result = over(covered, paper);
        }
    } else if (un.clip > 0.5) {
        result = paper * frame;
    }

    result.rgb = result.rgb * mix(float3(1.0, 1.0, 1.0), 0.5 * un.colorShadow.rgb, dropValue * un.colorShadow.a);
    result = over(result, premultiplied(un.colorBack));
    return clamp(result, 0.0, 1.0);
}
