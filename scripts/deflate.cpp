// Build-time tool: writes a file as raw DEFLATE (no zlib or gzip header).
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Works on the whole file in memory, input and output alike. A wrong argument count exits with 2
// and a failure with 1, so a build step can tell them apart.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velbo-deflate <in> <out>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "velbo-deflate: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    z_stream z{};
    // Negative window bits make zlib leave out header and trailer; 15 still selects the full 32
    // KiB window.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    // With room for the worst case, one deflate call with Z_FINISH has to reach Z_STREAM_END, so
    // no output loop is needed.
    std::vector<unsigned char> out(deflateBound(&z, src.size()));
    z.next_in = src.data();
    z.avail_in = static_cast<uInt>(src.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "velbo-deflate: compression failed\n");
        return 1;
    }
    out.resize(z.total_out);
    deflateEnd(&z);

    std::string tmp = std::string(argv[2]) + ".part";
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    o.close();
    // Checked after close, because buffered data may fail to reach the disk only then.
    if (!o || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "velbo-deflate: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
