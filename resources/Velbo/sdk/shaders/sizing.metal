// Sizing: where an effect's pattern, object or picture sits inside the drawn box.
// Positions come in as the pass uv (0…1 from the top-left corner). Choices are
// selections rather than branches, so screen-space derivatives of the results hold
// on every pixel.

struct Sizing {
    float2 res;         // the drawn size in pixels
    float pixelRatio;   // pixels per logical unit
    float fit;          // 0 none, 1 contain, 2 cover
    float scale;        // zoom
    float rotation;     // degrees
    float offsetX;
    float offsetY;
    float originX;
    float originY;
    float worldWidth;   // the graphic's size in logical units; 0 takes the drawn size
    float worldHeight;
};

// A coordinate with its box size in pixels.
struct SizedUV {
    float2 uv;
    float2 box;
};

float2 sizingUV(float2 uv) {
    return float2(uv.x - 0.5, 0.5 - uv.y);
}

float2x2 sizingRotation(Sizing s) {
    float r = s.rotation * 0.017453292519943295;
    return float2x2(float2(cos(r), sin(r)), float2(-sin(r), cos(r)));
}

float2 sizingGivenBoxSize(Sizing s) {
    return max(float2(s.worldWidth, s.worldHeight), float2(1.0, 1.0)) * s.pixelRatio;
}

// The box a graphic of this aspect ratio takes; `given` is its size without fitting.
float2 getBoxSize(Sizing s, float ratio, float2 given) {
    float width = ratio * min(given.x / ratio, given.y);
    width = s.fit > 0.5 ? ratio * min(s.res.x / ratio, s.res.y) : width;
    width = s.fit > 1.5 ? ratio * max(s.res.x / ratio, s.res.y) : width;
    return float2(width, width / ratio);
}

float2 sizingOrigin(Sizing s) {
    return float2(0.5 - s.originX, s.originY - 0.5);
}

float2 sizingOffset(Sizing s) {
    return float2(-s.offsetX, s.offsetY);
}

// The given box, where a zero world size takes the drawn size.
float2 sizingGiven(Sizing s) {
    float2 given = sizingGivenBoxSize(s);
    return float2(s.worldWidth == 0.0 ? s.res.x : given.x, s.worldHeight == 0.0 ? s.res.y : given.y);
}

SizedUV objectUV(Sizing s, float2 uv) {
    float2 box = getBoxSize(s, 1.0, sizingGiven(s));
    float2 k = s.res / box;
    float2 b = sizingOrigin(s);
    float2 v = sizingUV(uv) * k + b * (k - 1.0) + sizingOffset(s);
    v = v / s.scale;
    SizedUV result;
    result.uv = sizingRotation(s) * v;
    result.box = box;
    return result;
}

SizedUV patternUV(Sizing s, float2 uv) {
    float2 given = sizingGiven(s);
    float ratio = given.x / given.y;
    float2 box = getBoxSize(s, ratio, given);
    float2 k = s.res / box;
    float2 b = sizingOrigin(s);
    float2 v = sizingUV(uv) + sizingOffset(s) / k + b - b / k;
    v = v * (s.res / s.pixelRatio);
    float plain = ratio * min(given.x / ratio, given.y);
    v = s.fit > 0.5 ? v * (plain / box.x) : v;
    v = v / s.scale;
    v = sizingRotation(s) * v;
    v = v + b / k - b;
    SizedUV result;
    result.uv = v * 0.01;
    result.box = box;
    return result;
}

// The picture's uv (0…1 from its top-left corner) for a picture of aspect ratio `ar`.
float2 imageUV(Sizing s, float2 uv, float ar) {
    float width = min(10.0, 10.0 / ar * ar);
    width = s.fit > 0.5 ? min(s.res.x / ar, s.res.y) * ar : width;
    width = s.fit > 1.5 ? max(s.res.x / ar, s.res.y) * ar : width;
    float2 box = float2(width, width / ar);
    float2 k = s.res / box;
    float2 b = sizingOrigin(s);
    float2 v = sizingUV(uv) * k + b * (k - 1.0) + sizingOffset(s);
    v = v / s.scale;
    v.x = v.x * ar;
    v = sizingRotation(s) * v;
    v.x = v.x / ar;
    v = v + 0.5;
    v.y = 1.0 - v.y;
    return v;
}
