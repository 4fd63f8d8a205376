// Codec benchmarks: our GIF writer (writeAnimation, LZW compressor) and
// reader (readAnimation, LZW decompressor) against giflib's encoder
// (EGifPutLine into memory through a write callback) and decoder
// (DGifGetLine from memory through a read callback), on the same frames in
// the same run:
//   badge_frame   one 111 x 58 badge-like frame
//   badge_stream  the 17-frame badge chain (templates/LUMBRAE.GIF decoded
//                 when it exists, else a synthetic chain of the same shape)
//   smooth_1024   a 1024 x 1024 smooth, natural-looking frame
//   random_1024   a 1024 x 1024 frame of random indices
// Both decoders read the stream our writer made. After the benchmarks a
// summary prints the throughput ratio ours/giflib and the compressed sizes.
//
// With --count=encode-ours|encode-giflib|decode-ours|decode-giflib the
// program instead runs that one job once on the badge stream, inside a
// function of the same name (count_encode_ours, ...) for
// `valgrind --tool=callgrind --toggle-collect=...` (bench/callgrind.sh).
// --template=PATH names the template to use (default: none, synthetic).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gif/gif_format.h"
#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/loop_count.h"
#include "gif/memory_source.h"
#include "gif/output_stream.h"
#include "image/palette_image.h"
#include "tests/support/giflib_memory.h"
#include "tests/support/template_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ----- frames -----

PaletteImage* newFrame(int width, int height) {
    PaletteImage* f = createImage(width, height);
    // Running out of memory ends the process here, so callers use the returned frame without
    // checking it.
    if (!f) {
        std::fprintf(stderr, "codec_bench: out of memory\n");
        std::exit(1);
    }
    // Red equals the index, so the 256 entries are distinct colours. Green wraps at 256: entry 100
    // becomes (100, 44, 155), as 300 & 0xFF is 44.
    for (int i = 0; i < 256; ++i) {
        f->red[i] = i;
        f->green[i] = (i * 3) & 0xFF;
        f->blue[i] = 255 - i;
        f->freeColor[i] = 0;
    }
    f->colorCount = 256;
    return f;
}

// A 111 x 58 picture in the badge's manner: a framed panel with a soft
// vertical gradient, a window with a beam, two emblems and a line of
// text-like glyph dots, in a 256-entry palette that uses index 255.
int badgePixel(int x, int y, int variant) {
    // The first matching test wins, so the tests run from the outer frame inwards and the
    // background comes last. Coordinates are those of the whole 111 x 58 picture, also when a
    // small frame is being filled.
    if (x == 0 || y == 0 || x == 110 || y == 57) return 255;
    if (x == 1 || y == 1 || x == 109 || y == 56) return 200;
    if (y >= 13 && y < 27 && x >= 9 && x < 63) {  // the scanner window
        // The modulo keeps the beam's centre within the window's columns, 9 to 62: variant 4 gives
        // 9 + 44 = 53, variant 5 wraps to 9 + 55 % 54 = 10. Pixels up to two columns away get 120
        // to 122, the rest of the window 60 to 66 by row.
        int beam = 9 + (variant * 11) % 54;
        if (std::abs(x - beam) < 3) return 120 + std::abs(x - beam);
        return 60 + (y - 13) / 2;
    }
    // Each emblem is a disc of radius 5 centred at (ex + 5, 30), with index 140 to 148 by squared
    // distance, so a new variant shifts its rings. The left one meets the window in rows 24 to 26,
    // where the window, tested earlier, covers it.
    for (int ex : {3, 72}) {  // emblems
        if (x >= ex && x < ex + 11 && y >= 24 && y < 37) {
            int dx = x - ex - 5, dy = y - 30;
            if (dx * dx + dy * dy <= 25) return 140 + (dx * dx + dy * dy + variant) % 9;
        }
    }
    if (y >= 47 && y < 55 && x >= 3 && x < 105) {  // a line of 5 x 8 glyphs
        // A cell is six columns wide: five of glyph and one blank, which falls through to the
        // background. In cell 1, column 0, row 0 gives 7 and stays background, while row 1 gives
        // 12 % 11 = 1 and becomes a dot.
        int cell = (x - 3) / 6, cx = (x - 3) % 6, cy = y - 47;
        if (cx < 5 && ((cell * 7 + cx * 3 + cy * 5) % 11) < 4) return 0;
    }
    return 20 + y / 3;  // background gradient
}

// A chain of one frame with variant 0. Its positive delay makes encodeGiflib write a graphic
// control extension for it.
PaletteImage* badgeFrame() {
    PaletteImage* f = newFrame(111, 58);
    for (int x = 0; x < 111; ++x)
        for (int y = 0; y < 58; ++y) f->pixels[x][y] = static_cast<uint8_t>(badgePixel(x, y, 0));
    f->delay = 250;
    return f;
}

// The badge's 17 frames: the base frame and 16 small frames at the
// places, sizes and delays of the templates.
PaletteImage* syntheticBadgeChain() {
    PaletteImage* base = nullptr;
    PaletteImage* last = nullptr;
    // Reads the first 17 rows of frameRows, so the table must hold at least that many, with the
    // base frame first: toGiflib takes the screen size and palette from the head of the chain.
    for (int i = 0; i < 17; ++i) {
        const FrameRow& s = frameRows[i];
        PaletteImage* f = newFrame(s.width, s.height);
        // Adding the frame's offset makes each small frame a cut-out of the same picture, while
        // the variant i moves the beam and the emblem rings so that successive frames differ.
        for (int x = 0; x < s.width; ++x)
            for (int y = 0; y < s.height; ++y)
                f->pixels[x][y] = static_cast<uint8_t>(badgePixel(s.left + x, s.top + y, i));
        f->left = s.left;
        f->top = s.top;
        f->delay = s.delay;
        // Frames are appended at the tail, since the order of the chain is the order in which they
        // are encoded.
        if (last) last->next = f; else base = f;
        last = f;
    }
    return base;
}

// Three slow waves around 128 give neighbouring pixels close values, and a little noise breaks up
// the runs. The fixed seed repeats the same picture in each run, which keeps compressed sizes
// comparable.
PaletteImage* smoothFrame(int side) {
    PaletteImage* f = newFrame(side, side);
    std::mt19937 rng(1);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            double v = 128 + 55 * std::sin(x / 47.0) * std::cos(y / 61.0) +
                       35 * std::sin((x + 2 * y) / 113.0) + 20 * std::cos((3 * x - y) / 89.0);
            // About one pixel in eight draws a second number and is moved by -1, 0 or 1. The waves
            // stay within 128 ± 110, that is 18 to 238, so the clamp below is only a guard should
            // the amplitudes be raised.
            int noise = static_cast<int>(rng() % 8) == 0 ? static_cast<int>(rng() % 3) - 1 : 0;
            f->pixels[x][y] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
        }
    }
    return f;
}

// Keeps the low eight bits of each number from a fixed seed. Independent indices leave LZW almost
// no repeated strings to exploit, the opposite extreme to smoothFrame.
PaletteImage* randomFrame(int side) {
    PaletteImage* f = newFrame(side, side);
    std::mt19937 rng(2);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) f->pixels[x][y] = static_cast<uint8_t>(rng());
    return f;
}

// ----- a template decoded with giflib into a chain -----

PaletteImage* chainFromTemplate(const Bytes& bytes) {
    giflib_memory::Input input{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = giflib_memory::openInput(&input, &error);
    if (!gif) return nullptr;
    // A stream without images is turned down as well, because the chain needs a first frame. The
    // null result sends badgeChain to the synthetic frames.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
        DGifCloseFile(gif, &error);
        return nullptr;
    }
    PaletteImage* base = nullptr;
    PaletteImage* last = nullptr;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        PaletteImage* f = newFrame(d.Width, d.Height);
        // A frame's own colour map takes precedence over the screen's. With neither, the loop
        // below leaves the palette black.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        // Entries beyond the map's end are set to zero, which also overwrites the ramp that
        // newFrame put there; colorCount remains 256 whatever the map's size.
        for (int c = 0; c < 256; ++c) {
            bool defined = map && c < map->ColorCount;
            f->red[c] = defined ? map->Colors[c].Red : 0;
            f->green[c] = defined ? map->Colors[c].Green : 0;
            f->blue[c] = defined ? map->Colors[c].Blue : 0;
        }
        // giflib stores rasters row by row, while a PaletteImage is indexed by column first, so
        // the axes are swapped in the copy.
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x)
                f->pixels[x][y] = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        f->left = d.Left;
        f->top = d.Top;
        GraphicsControlBlock gcb;
        // A frame without a graphic control extension makes the call fail and gets delay 0.
        f->delay = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK ? gcb.DelayTime : 0;
        if (last) last->next = f; else base = f;
        last = f;
    }
    // The saved images and colour maps belong to gif and go with it, so the file is closed only
    // after pixels, palettes and delays have been copied.
    DGifCloseFile(gif, &error);
    return base;
}

// ----- our side -----

struct Sink {
    Bytes bytes;
};

// The callback given to initOutputStream; context is the Sink passed beside it.
int appendToSink(void* context, const uint8_t* data, size_t count) {
    auto* sink = static_cast<Sink*>(context);
    sink->bytes.insert(sink->bytes.end(), data, data + count);
    return 1;
}

OutputStream ourStream;  // process-wide, as in the program

// writeAnimation takes no loop count as an argument, so callers set the global loopCount first.
// Clearing the sink keeps its capacity, which spares repeated calls from growing it again.
size_t encodeOurs(const PaletteImage* base, Sink& sink) {
    sink.bytes.clear();
    initOutputStream(&ourStream, appendToSink, &sink);
    writeAnimation(base, &ourStream);
    // The stream has to be flushed before the size is read, or bytes it still holds would be
    // missing from the count and from the output.
    flushStream(&ourStream);
    return sink.bytes.size();
}

// Returns a chain that the caller owns, or null when the reader yields none. The size is narrowed
// to int32_t, so the input must stay below 2 GiB.
PaletteImage* decodeOurs(const Bytes& bytes) {
    MemorySource source{bytes.data(), 0, static_cast<int32_t>(bytes.size())};
    return readAnimation(&source);
}

// ----- giflib's side -----

// The same chain in giflib's terms: row-major rasters, one colour map.
struct GiflibChain {
    int screenWidth = 0, screenHeight = 0;
    // Made from the base frame's palette alone and written as the global map; the palettes of
    // later frames are not carried over.
    ColorMapObject* colors = nullptr;
    struct Frame {
        int left, top, width, height, delay;
        std::vector<GifPixelType> raster;
    };
    std::vector<Frame> frames;
    // 0 means that encodeGiflib writes no looping extension. makeCase fills this in after
    // toGiflib.
    int loop = 0;
};

// Converts once, ahead of the timing, so that swapping the axes is not charged to giflib's
// encoder. base must not be null, as the screen size and palette are read from it.
GiflibChain toGiflib(const PaletteImage* base) {
    GiflibChain chain;
    chain.screenWidth = base->width;
    chain.screenHeight = base->height;
    GifColorType colors[256];
    for (int i = 0; i < 256; ++i) {
        colors[i].Red = static_cast<GifByteType>(base->red[i]);
        colors[i].Green = static_cast<GifByteType>(base->green[i]);
        colors[i].Blue = static_cast<GifByteType>(base->blue[i]);
    }
    // GifMakeMapObject accepts only powers of two as a count, which 256 satisfies.
    chain.colors = GifMakeMapObject(256, colors);
    for (const PaletteImage* f = base; f; f = f->next) {
        GiflibChain::Frame frame{f->left, f->top, f->width, f->height, f->delay, {}};
        frame.raster.resize(static_cast<size_t>(f->width) * f->height);
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x)
                frame.raster[static_cast<size_t>(y) * f->width + x] = f->pixels[x][y];
        chain.frames.push_back(std::move(frame));
    }
    return chain;
}

// The same stream shape as ours: screen and 256-entry palette, the looping
// extension when loop > 0, per frame a graphic control extension when it
// has a delay, the image row by row.
size_t encodeGiflib(const GiflibChain& chain, Sink& sink) {
    sink.bytes.clear();
    int error = 0;
    GifFileType* gif = giflib_memory::openOutput(&sink.bytes, &error);
    if (!gif) return 0;
    // The version has to be chosen before the screen descriptor, because that call writes the
    // file's signature; the extensions used below belong to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, chain.screenWidth, chain.screenHeight, 8, 0, chain.colors);
    if (chain.loop > 0) {
        // The count goes out as two bytes, low one first: 29285 is 114 * 256 + 101, so the block
        // is 1, 101, 114.
        unsigned char loop[3] = {1, static_cast<unsigned char>(chain.loop & 0xFF),
                                 static_cast<unsigned char>(chain.loop >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, gifApplicationIdentifierLength, gifLoopingIdentifier);
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const GiflibChain::Frame& f : chain.frames) {
        if (f.delay > 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, f.delay, NO_TRANSPARENT_COLOR};
            GifByteType extension[4];
            size_t length = EGifGCBToExtension(&gcb, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
        }
        // The null colour map makes the frame use the global one written with the screen
        // descriptor.
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr);
        // EGifPutLine wants a non-const line, hence the cast on the chain's const raster.
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.raster.data()) + static_cast<size_t>(y) * f.width,
                        f.width);
    }
    // Closing writes the trailer through the same callback, so the size is taken only afterwards.
    EGifCloseFile(gif, &error);
    return sink.bytes.size();
}

// Decodes every image of the stream with DGifGetLine into rasters that the
// caller keeps (sized by the first call); returns the pixels decoded.
size_t decodeGiflib(const Bytes& bytes, std::vector<std::vector<GifPixelType>>& rasters) {
    giflib_memory::Input input{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = giflib_memory::openInput(&input, &error);
    if (!gif) return 0;
    size_t pixels = 0;
    size_t image = 0;
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) != GIF_OK) break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) break;
            const int width = gif->Image.Width, height = gif->Image.Height;
            // Rasters are matched to images by position and only ever grow, so a later call on the
            // same stream allocates nothing. One left from a larger image may be longer than width
            // * height.
            if (rasters.size() <= image) rasters.emplace_back();
            std::vector<GifPixelType>& raster = rasters[image++];
            if (raster.size() < static_cast<size_t>(width) * height)
                raster.resize(static_cast<size_t>(width) * height);
            // Interlaced rows arrive pass by pass. Writing each at its own y puts the raster in
            // top-to-bottom order without a second copy.
            if (gif->Image.Interlace) {
                for (const InterlacePass& pass : gifInterlacePasses)
                    for (int y = pass.start; y < height; y += pass.step)
                        DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * width, width);
            } else {
                for (int y = 0; y < height; ++y)
                    DGifGetLine(gif, raster.data() + static_cast<size_t>(y) * width, width);
            }
            pixels += static_cast<size_t>(width) * height;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
            // Extension data is read and dropped; a null block marks its end. The sub-blocks must
            // be consumed, or the next record would be sought in the middle of them.
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) break;
        }
    } while (type != TERMINATE_RECORD_TYPE);
    DGifCloseFile(gif, &error);
    return pixels;
}

// ----- the cases -----

struct Case {
    std::string name;
    PaletteImage* chain = nullptr;
    int32_t loop = 0;
    GiflibChain giflib;
    // Kept as a copy, since the sink it comes from is reused for giflib's encoding.
    Bytes ours;       // our encoding: what both decoders read
    size_t pixels = 0;
    size_t oursSize = 0, giflibSize = 0;
};

std::vector<Case*> cases;
std::string templatePath;

// Builds what the benchmarks of one case share: the pixel count, giflib's form of the frames, and
// one encoding by each side for the sizes. The Case stays allocated, because registered benchmarks
// and the summary hold plain pointers to it.
Case* makeCase(const std::string& name, PaletteImage* chain, int32_t loop) {
    Case* c = new Case;
    c->name = name;
    c->chain = chain;
    c->loop = loop;
    for (const PaletteImage* f = chain; f; f = f->next) c->pixels += static_cast<size_t>(f->width) * f->height;
    c->giflib = toGiflib(chain);
    c->giflib.loop = loop;
    Sink sink;
    // Must precede encodeOurs, which takes the loop count from this global; giflib's side has it
    // in the chain.
    loopCount = loop;
    c->oursSize = encodeOurs(chain, sink);
    c->ours = sink.bytes;
    c->giflibSize = encodeGiflib(c->giflib, sink);
    return c;
}

// A file that cannot be opened gives an empty vector, which badgeChain treats like a missing
// template.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The badge stream: the template decoded (loop count 29285, as the reader
// yields for both templates) or the synthetic chain.
PaletteImage* badgeChain(bool* fromTemplate) {
    *fromTemplate = false;
    if (!templatePath.empty()) {
        Bytes bytes = readFile(templatePath);
        if (!bytes.empty()) {
            PaletteImage* chain = chainFromTemplate(bytes);
            if (chain) {
                *fromTemplate = true;
                return chain;
            }
            std::fprintf(stderr, "codec_bench: cannot decode %s, using a synthetic chain\n",
                         templatePath.c_str());
        }
    }
    return syntheticBadgeChain();
}

void encodeOursBench(benchmark::State& state, Case* c) {
    Sink sink;
    // Room for the size measured in makeCase, plus some slack, keeps vector growth out of the
    // timed loop.
    sink.bytes.reserve(c->oursSize + 4096);
    // Set again because benchmarks run after the last case was made, and that one left the global
    // at 0; badge_stream needs its own count.
    loopCount = c->loop;
    size_t size = 0;
    for (auto _ : state) {
        size = encodeOurs(c->chain, sink);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    // Counts one byte per pixel rather than the compressed output, so the rates of two encoders
    // with different output sizes can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixels));
    state.counters["out_bytes"] = static_cast<double>(size);
}

void encodeGiflibBench(benchmark::State& state, Case* c) {
    Sink sink;
    sink.bytes.reserve(c->giflibSize + 4096);
    size_t size = 0;
    for (auto _ : state) {
        size = encodeGiflib(c->giflib, sink);
        benchmark::DoNotOptimize(sink.bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixels));
    state.counters["out_bytes"] = static_cast<double>(size);
}

// The time covers allocating and releasing the frames as well as decoding, for readAnimation
// returns a new chain each time. Releasing inside the loop keeps memory from growing with the
// iterations.
void decodeOursBench(benchmark::State& state, Case* c) {
    for (auto _ : state) {
        PaletteImage* chain = decodeOurs(c->ours);
        if (!chain) {
            state.SkipWithError("readAnimation gave none");
            break;
        }
        benchmark::DoNotOptimize(chain);
        releaseChain(chain);  // frames are the reader's only allocations
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixels));
    state.counters["in_bytes"] = static_cast<double>(c->ours.size());
}

void decodeGiflibBench(benchmark::State& state, Case* c) {
    // Declared outside the loop so that only the first iteration sizes the rasters and later ones
    // reuse them.
    std::vector<std::vector<GifPixelType>> rasters;
    for (auto _ : state) {
        size_t pixels = decodeGiflib(c->ours, rasters);
        // A stream that ends early yields fewer pixels than the case holds; its time would flatter
        // giflib, so the benchmark is reported as an error instead.
        if (pixels != c->pixels) {
            state.SkipWithError("giflib decoded the wrong number of pixels");
            break;
        }
        benchmark::DoNotOptimize(rasters.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pixels));
    state.counters["in_bytes"] = static_cast<double>(c->ours.size());
}

// Keeps the best (lowest) CPU time per iteration of every benchmark over all
// repetitions, for the summary; when only aggregates are reported
// (--benchmark_report_aggregates_only), their median.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the registered name, such as encode/badge_frame/ours, which printSummary builds
    // again to look the time up.
    std::map<std::string, double> best;
    std::map<std::string, double> median;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            double t = run.GetAdjustedCPUTime();
            // Single repetitions compete for the lowest time; of the aggregates only the median is
            // kept, and mean and deviation are ignored.
            if (run.run_type == Run::RT_Iteration) {
                auto it = best.find(name);
                if (it == best.end() || t < it->second) best[name] = t;
            } else if (run.aggregate_name == "median") {
                median[name] = t;
            }
        }
        // Passes the runs on so that the usual console table still appears.
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the best repetition and falls back to the median. Returns false and leaves t alone
    // when the benchmark has neither, for instance because a filter left it out.
    bool time(const std::string& name, double* t) const {
        auto it = best.find(name);
        if (it == best.end()) it = median.find(name);
        if (it == median.end()) return false;
        *t = it->second;
        return true;
    }
};

void printSummary(const SummaryReporter& reporter) {
    std::printf("\nsummary (CPU time per iteration: best of the repetitions, or their median;"
                " throughput in megapixels/s)\n");
    std::printf("%-14s %-7s %10s %10s %8s %12s %12s\n", "case", "job", "ours", "giflib",
                "ratio", "ours bytes", "giflib bytes");
    for (const Case* c : cases) {
        for (const char* job : {"encode", "decode"}) {
            // Pixels per nanosecond times 1000 is megapixels per second: 6438 pixels in 20000 ns
            // give 321.9. The ratio divides giflib's time by ours, so above 1 means ours is
            // faster. A job is skipped unless both sides were timed.
            double ours = 0, theirs = 0;
            if (!reporter.time(std::string(job) + "/" + c->name + "/ours", &ours) ||
                !reporter.time(std::string(job) + "/" + c->name + "/giflib", &theirs))
                continue;
            // Times are in nanoseconds per iteration (the default unit).
            std::printf("%-14s %-7s %10.1f %10.1f %7.2fx %12zu %12zu\n", c->name.c_str(), job,
                        c->pixels / ours * 1e3, c->pixels / theirs * 1e3, theirs / ours,
                        c->oursSize, c->giflibSize);
        }
    }
    std::printf("(ratio = ours/giflib throughput; both decoders read our stream of 'ours bytes';"
                " 'giflib bytes' is giflib's own encoding of the same frames)\n");
}

// ----- the counted jobs for callgrind -----

Case* badgeCase = nullptr;
// The decode jobs never write here, so main reports 0 output bytes for them.
Sink countSink;
std::vector<std::vector<GifPixelType>> countRasters;
// Points at bytes owned by main or by badgeCase; main sets it before calling a counted job.
const Bytes* countInput = nullptr;

}  // namespace

extern "C" {
// noinline keeps the function as a frame of its own, and C linkage keeps its name unmangled, so
// that callgrind can toggle on it.
__attribute__((noinline)) void count_encode_ours() { encodeOurs(badgeCase->chain, countSink); }
__attribute__((noinline)) void count_encode_giflib() { encodeGiflib(badgeCase->giflib, countSink); }
// The chain is not released, which leaves freeing out of the counted instructions; the program
// ends right after this one job.
__attribute__((noinline)) void count_decode_ours() {
    PaletteImage* chain = decodeOurs(*countInput);
    benchmark::DoNotOptimize(chain);
}
__attribute__((noinline)) void count_decode_giflib() { decodeGiflib(*countInput, countRasters); }
}

int main(int argc, char** argv) {
    std::string count;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in rest, where benchmark::Initialize
    // expects it. Arguments other than the two handled here are left for the library.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--count=", 0) == 0) count = arg.substr(8);
        else if (arg.rfind("--template=", 0) == 0) templatePath = arg.substr(11);
        else rest.push_back(argv[i]);
    }

    bool fromTemplate = false;
    PaletteImage* badge = badgeChain(&fromTemplate);
    // Built before the counted job starts, so its two encodings happen outside the function that
    // callgrind watches.
    badgeCase = makeCase("badge_stream", badge, 29285);
    Bytes templateBytes = fromTemplate ? readFile(templatePath) : Bytes();

    if (!count.empty()) {
        // What the badge program decodes is the template itself; without one,
        // our encoding of the synthetic chain.
        countInput = fromTemplate ? &templateBytes : &badgeCase->ours;
        // Output up to this size causes no reallocation inside the counted encoders.
        countSink.bytes.reserve(65536);
        loopCount = 29285;
        std::fprintf(stderr, "counting %s on %s (%zu pixels, %d frames; input %zu bytes)\n",
                     count.c_str(), fromTemplate ? templatePath.c_str() : "the synthetic badge chain",
                     badgeCase->pixels, static_cast<int>(badgeCase->giflib.frames.size()),
                     countInput->size());
        if (count == "encode-ours") count_encode_ours();
        else if (count == "encode-giflib") count_encode_giflib();
        else if (count == "decode-ours") count_decode_ours();
        else if (count == "decode-giflib") count_decode_giflib();
        else {
            std::fprintf(stderr, "unknown --count job %s\n", count.c_str());
            return 2;
        }
        std::printf("%s output %zu bytes\n", count.c_str(), countSink.bytes.size());
        return 0;
    }

    std::printf("badge stream: %s\n", fromTemplate ? templatePath.c_str() : "synthetic 17-frame chain");
    cases.push_back(makeCase("badge_frame", badgeFrame(), 0));
    cases.push_back(badgeCase);
    cases.push_back(makeCase("smooth_1024", smoothFrame(1024), 0));
    cases.push_back(makeCase("random_1024", randomFrame(1024), 0));
    // The names follow job/case/side, and printSummary puts together the same strings. Changing
    // the pattern in one place alone would make the summary skip its rows.
    for (Case* c : cases) {
        benchmark::RegisterBenchmark(("encode/" + c->name + "/ours").c_str(), encodeOursBench, c);
        benchmark::RegisterBenchmark(("encode/" + c->name + "/giflib").c_str(), encodeGiflibBench, c);
        benchmark::RegisterBenchmark(("decode/" + c->name + "/ours").c_str(), decodeOursBench, c);
        benchmark::RegisterBenchmark(("decode/" + c->name + "/giflib").c_str(), decodeGiflibBench, c);
    }
    int restCount = static_cast<int>(rest.size());
    // Removes the flags it recognises from rest and lowers restCount to match.
    benchmark::Initialize(&restCount, rest.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, since the reporter collects its times while the benchmarks report.
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
