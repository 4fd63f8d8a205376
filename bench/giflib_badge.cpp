// The giflib peer for one CGI request: a statically linked program that
// does the badge's work with giflib instead of our codec: decodes the
// warning template (embedded at build time by the bench script), re-encodes
// the whole animation and writes the CGI header and the GIF to standard
// output.
#include <gif_lib.h>
#include <unistd.h>

#include "template_bytes.h"  // templateBytes[], generated from a template file
#include "tests/support/giflib_memory.h"

namespace {

int writeToStdout(GifFileType*, const GifByteType* bytes, int count) {
    int done = 0;
    while (done < count) {
        ssize_t n = write(1, bytes + done, static_cast<size_t>(count - done));
        if (n <= 0) return done;
        done += static_cast<int>(n);
    }
    return done;
}

}  // namespace

int main() {
    int error = 0;
    giflib_memory::Input input{templateBytes, sizeof templateBytes, 0};
    GifFileType* in = giflib_memory::openInput(&input, &error);
    if (!in || DGifSlurp(in) != GIF_OK) return 1;

    const char header[] = "Content-type: Image/gif\r\n\r\n";
    if (write(1, header, sizeof header - 1) < 0) return 1;
    GifFileType* out = EGifOpen(nullptr, writeToStdout, &error);
    if (!out) return 1;
    out->SWidth = in->SWidth;
    out->SHeight = in->SHeight;
    out->SColorResolution = in->SColorResolution;
    out->SBackGroundColor = in->SBackGroundColor;
    out->SColorMap = GifMakeMapObject(in->SColorMap->ColorCount, in->SColorMap->Colors);
    for (int i = 0; i < in->ImageCount; i++) GifMakeSavedImage(out, &in->SavedImages[i]);
    return EGifSpew(out) == GIF_OK ? 0 : 1;
}
