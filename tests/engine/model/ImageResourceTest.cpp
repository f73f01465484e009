/*
 * Checks how ImageResource and ImageCodec load, measure and refuse pictures from project files and
 * data URIs. The PNG, JPEG and WebP samples are encoded on the spot by the usual libraries, so
 * their pixels are known. The fixture lays out a project folder with a picture just outside it, to
 * test that paths cannot leave the project. Loading throws on failure, while asking for dimensions
 * answers with zeros. The last test damages the samples in a repeatable way and checks that
 * decoding copes.
 */
#include "engine/model/ImageResource.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace velbo {
namespace {

namespace fs = std::filesystem;

// A 3 × 2 picture: opaque red, half-transparent green, transparent; then blue rows.
std::vector<std::uint8_t> rgbaPixels() {
    return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
}

std::string png() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3, image.height = 2, image.format = PNG_FORMAT_RGBA;
    auto pixels = rgbaPixels();
    png_alloc_size_t size = 0;
    // With no buffer, the first call just reports how many bytes the file needs. The second one
    // writes them and sets size to the length used.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string out(size, '\0');
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::string jpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself and updates buffer and size when compression finishes.
    // They are therefore read after that, and the caller has to free the memory.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width), info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3, info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row of an even grey of 200 serves for the whole picture, so a decoded pixel can be
    // predicted despite lossy compression.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 200);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    free(buffer);
    return out;
}

std::string webp() {
    auto pixels = rgbaPixels();
    std::uint8_t* output = nullptr;
    // The 12 is the stride: three pixels of four bytes. The library allocates the output, which
    // must be released with WebPFree.
    std::size_t size = WebPEncodeLosslessRGBA(pixels.data(), 3, 2, 12, &output);
    std::string out(reinterpret_cast<char*>(output), size);
    WebPFree(output);
    return out;
}

// The arc is written in the compact form: in "0120" the two flags 0 and 1 run straight into the x
// distance 20. A radius of 5 cannot span 20 units, so SVG enlarges it to 10.
const std::string icon = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><path d="M2 12a5 5 0 0120 0z" fill="red"/></svg>)";

class ImageResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests apart that run at the same time.
        base = fs::temp_directory_path() / ("velbo-images-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base / "project" / "img");
        // Links in the path to the temporary folder are resolved here, so messages that contain
        // the root can be compared literally.
        root = fs::canonical(base / "project");
        write(root / "img" / "dot.png", png());
        write(base / "outside.png", png());
        // Has the extension of a picture but holds text, so loading must fail on the content.
        write(root / "picture.png", "just text");
        write(root / "Icon.SVG", icon);
        write(root / "photo.jpg", jpeg(40, 30));
    }
    void TearDown() override { fs::remove_all(base); }
    static void write(const fs::path& path, const std::string& data) {
        std::ofstream(path, std::ios::binary) << data;
    }
    std::string failure(std::string_view source) {
        try {
            ImageResource::load(source, root);
        } catch (const RuzodiError& error) {
            return error.description();
        }
        return "";
    }
    fs::path base, root;
};

TEST_F(ImageResourceTest, DecodesEachFormatPremultiplied) {
    Bitmap image = ImageResource::load("img/dot.png", root);
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    // Pixels come back as blue, green, red, alpha with the colour multiplied by alpha. Red becomes
    // 0, 0, 255, 255, the green of 255 at alpha 128 becomes 0, 128, 0, 128, and the transparent
    // pixel is all zero.
    EXPECT_EQ(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + 12),
              (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 128, 0, 128, 0, 0, 0, 0}));
    EXPECT_EQ(ImageResource::dimensions("img/dot.png", root), (std::array<std::int64_t, 2>{3, 2}));

    Bitmap photo = ImageResource::load("photo.jpg", root);
    EXPECT_EQ(photo.width, 40);
    // JPEG is lossy, hence the tolerance. It has no alpha, so the picture must come out opaque.
    EXPECT_NEAR(photo.bytes[0], 200, 3);
    EXPECT_EQ(photo.bytes[3], 255);
    EXPECT_EQ(ImageResource::dimensions("photo.jpg", root), (std::array<std::int64_t, 2>{40, 30}));

    Bitmap lossless = *ImageCodec::decodeRaster(webp());
    EXPECT_EQ(std::vector<std::uint8_t>(lossless.bytes.begin(), lossless.bytes.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 128, 0, 128}));
    EXPECT_EQ(*ImageCodec::rasterSize(webp()), (std::array<std::int64_t, 2>{3, 2}));

    // One transparent pixel, then a 2 × 1 GIF of a white and a black pixel.
    auto gif = ImageResource::load("data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", root);
    EXPECT_EQ(gif.width, 1);
    EXPECT_EQ(gif.bytes[3], 0);
}

TEST_F(ImageResourceTest, DataURIs) {
    std::string base64 = "data:image/png;base64,";
    std::string encoded;
    {
        static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string raw = png();
        // Encodes base64 by hand: three bytes form 24 bits, which are split into four groups of
        // six. Where the last group has fewer than three bytes, '=' takes the place of the missing
        // characters.
        for (std::size_t i = 0; i < raw.size(); i += 3) {
            unsigned n = static_cast<unsigned char>(raw[i]) << 16;
            if (i + 1 < raw.size()) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
            if (i + 2 < raw.size()) n |= static_cast<unsigned char>(raw[i + 2]);
            encoded += alphabet[(n >> 18) & 63];
            encoded += alphabet[(n >> 12) & 63];
            encoded += i + 1 < raw.size() ? alphabet[(n >> 6) & 63] : '=';
            encoded += i + 2 < raw.size() ? alphabet[n & 63] : '=';
            // Puts a line break after the first group of four characters and then after every
            // tenth one, since the decoder has to skip them.
            if (i % 30 == 0) encoded += "\r\n";
        }
    }
    EXPECT_EQ(ImageResource::load(base64 + encoded, root).width, 3);
    EXPECT_EQ(failure("data:image/png;base64,not base64!"), "Invalid base64 image");
    // Without a comma there is no data part. Loading reports that, and dimensions() returns zeros
    // for the same text.
    EXPECT_EQ(failure("data:image/png;base64"), "Invalid image data URI");
    EXPECT_EQ(ImageResource::dimensions("data:image/png;base64", root), (std::array<std::int64_t, 2>{0, 0}));
    // "%zz" is no hexadecimal escape. In the next case the escape is well formed, but C3 alone is
    // an unfinished UTF-8 sequence.
    EXPECT_EQ(failure("data:image/svg+xml,%3Csvg%zz"), "Invalid embedded SVG");
    EXPECT_EQ(failure("data:image/svg+xml,%C3"), "Invalid embedded SVG");

    std::string percent;
    for (char c : icon) {
        char escaped[4];
        // Four bytes hold the percent sign, two digits and the closing null. The cast keeps a
        // negative char from printing as a longer number.
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        percent += (std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(escaped));
    }
    // The media type is matched regardless of case and may carry parameters.
    for (std::string prefix : {"data:image/svg+xml,", "data:image/SVG+XML;charset=utf-8,"}) {
        EXPECT_TRUE(ImageResource::isSVG(prefix + percent)) << prefix;
        Bitmap drawn = ImageResource::load(prefix + percent, root);
        // An icon is drawn larger than it declares: load() gives 256×256 pixels, while
        // dimensions() still reports the 24×24 of the document.
        EXPECT_EQ(drawn.width, 256) << prefix;
        EXPECT_EQ(drawn.height, 256) << prefix;
        EXPECT_EQ(ImageResource::dimensions(prefix + percent, root), (std::array<std::int64_t, 2>{24, 24}));
    }
}

TEST_F(ImageResourceTest, SVGFilesAndArcFlags) {
    EXPECT_TRUE(ImageResource::isSVG("Icon.SVG"));
    EXPECT_FALSE(ImageResource::isSVG("icon.svgz"));
    Bitmap drawn = ImageResource::load("Icon.SVG", root);
    EXPECT_EQ(drawn.width, 256);
    // The compact arc is the upper half of a disc about the centre: red at (12, 6).
    std::size_t middle = (static_cast<std::size_t>(64) * 256 + 128) * 4;
    EXPECT_GT(drawn.bytes[middle + 2], 200);
    EXPECT_NE(ImageResource::bytes("Icon.SVG", root), ImageResource::rawBytes("Icon.SVG", root));
}

TEST_F(ImageResourceTest, RefusesWhatItCannotRead) {
    EXPECT_EQ(failure("../outside.png"), "Path escapes project: outside.png");
    // The link lies inside the project but its target does not, so the path has to be resolved
    // before it is judged.
    fs::create_symlink(base / "outside.png", root / "link.png");
    EXPECT_EQ(failure("link.png"), "Path escapes project: link.png");
    EXPECT_EQ(failure("/etc/passwd").rfind("Cannot read ", 0), 0u);
    EXPECT_EQ(failure("picture.png"), "Cannot load image picture.png");
    // A long path appears in full, whereas a long data URI is cut to its first 100 characters, as
    // checked below.
    EXPECT_EQ(failure(std::string(150, 'x')), "Cannot read " + (root / std::string(150, 'x')).string() + ": No such file or directory");
    EXPECT_EQ(ImageResource::dimensions("missing.png", root), (std::array<std::int64_t, 2>{0, 0}));
    EXPECT_EQ(ImageResource::dimensions("../outside.png", root), (std::array<std::int64_t, 2>{0, 0}));

    // The text is valid base64, so decoding it succeeds and the failure comes from the bytes not
    // being a picture.
    std::string longURI = "data:image/png;base64," + std::string(200, 'A');
    EXPECT_EQ(failure(longURI), "Cannot load image " + longURI.substr(0, 100));

    // Cut-off and damaged files fail cleanly.
    std::string whole = png();
    // Eight bytes are just the PNG signature and 20 end inside the header chunk. Half the file
    // must fail as well and not give a partly filled picture.
    for (std::size_t keep : {8ul, 20ul, whole.size() / 2}) {
        write(root / "cut.png", whole.substr(0, keep));
        EXPECT_EQ(failure("cut.png"), "Cannot load image cut.png") << keep;
    }
    std::string photo = jpeg(64, 64);
    for (std::size_t keep : {3ul, 100ul, photo.size() / 2}) {
        write(root / "cut.jpg", photo.substr(0, keep));
        EXPECT_EQ(failure("cut.jpg"), "Cannot load image cut.jpg") << keep;
    }
    std::string damaged = whole;
    // The signature and the header chunk take the first 33 bytes, so the damage from byte 40 on
    // leaves the size readable and hits what follows.
    for (std::size_t i = 40; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    write(root / "damaged.png", damaged);
    EXPECT_EQ(failure("damaged.png"), "Cannot load image damaged.png");
    EXPECT_FALSE(ImageCodec::decodeRaster("GIF89a\x01"));
    EXPECT_FALSE(ImageCodec::decodeRaster("RIFF\x10\0\0\0WEBPVP8 "));
}

TEST_F(ImageResourceTest, SurvivesDamagedFiles) {
    // Deterministic damage: flipped bytes, cut tails and stretches of zeros in
    // every format. Decoding may succeed or fail; it must never misbehave.
    std::uint32_t seed = 12345;
    auto random = [&](std::uint32_t range) {
        // A linear congruential generator that wraps at 32 bits. The lowest bits of such a
        // generator repeat quickly, so eight are dropped. The range must not be zero, which holds
        // as the samples are not empty.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::string gif = *ImageResource::decodeBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    for (const std::string& original : {png(), jpeg(33, 17), webp(), gif, icon}) {
        for (int round = 0; round < 150; ++round) {
            std::string damaged = original;
            switch (round % 3) {
            case 0:
                // The mask is between 1 and 255, so each flip really changes the byte it hits.
                for (int i = 0; i < 4; ++i) damaged[random(static_cast<std::uint32_t>(damaged.size()))] ^= static_cast<char>(1 + random(255));
                break;
            // The new length is below the old one and may be zero, so empty input is covered too.
            case 1: damaged.resize(random(static_cast<std::uint32_t>(damaged.size()))); break;
            default: {
                std::size_t at = random(static_cast<std::uint32_t>(damaged.size()));
                // Limited to what is left after the start, so the zeros do not run past the end.
                std::size_t n = std::min<std::size_t>(damaged.size() - at, 1 + random(16));
                std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), n, '\0');
            }
            }
            if (auto image = ImageCodec::decodeRaster(damaged)) {
                // Whatever does decode must have a buffer that fits its size, with four bytes a
                // pixel and no padding, because users of the bitmap index it that way.
                EXPECT_EQ(image->bytes.size(), static_cast<std::size_t>(image->width) * image->height * 4);
            }
            // The result does not matter here; the call just has to return. An SVG is drawn when
            // its size can still be read, and then small to keep the many rounds quick.
            ImageCodec::rasterSize(damaged);
            if (auto size = ImageCodec::svgSize(damaged)) ImageCodec::renderSVG(damaged, 16, 16);
        }
    }
}

} // namespace
} // namespace velbo
