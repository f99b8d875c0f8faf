// Picture files: the input picture into channel planes, the decoded planes into a picture.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "codec/model.h"

namespace fic {

// Reads state.CompressInput into SourcePlanes and sets GrayImage (every pixel red = green =
// blue). Returns (width, height). A picture that is not square, or larger than a channel header
// can describe, leaves the planes empty and is not decoded. Throws std::runtime_error for a
// file that is missing, unreadable (with the system's reason), not a regular file, no picture,
// a BMP whose pixel data is cut short, or a run-length coded BMP whose stream leaves pixels
// unset; the codec state is then left as it was. Top-down BMPs are read, and an uncompressed
// BMP may lack the padding after its last row. A BMP of more pixels than Qt's reader takes
// (16384 x 16384) is read by hand in the uncompressed layouts (see bmp_file.h), and is refused
// with the reason in any other. Throws Cancelled, leaving the state as it was, once cancel is set
// (asked between bands of rows, and while a BMP is read by hand). progress, where given, is told
// how far the reading has come, done of total, between those bands and once it is complete
// (Qt's own decoding of a file tells nothing until it ends).
using ReadProgress = std::function<void(std::int64_t done, std::int64_t total)>;
std::pair<int, int> LoadPicture(CodecState& state, const std::atomic<bool>* cancel = nullptr,
                                const ReadProgress& progress = {});

// Any picture file Qt reads, of any size, with the checks LoadPicture makes (every pixel from
// the file), as 32-bit RGB. Throws std::runtime_error as LoadPicture does.
QImage ReadCheckedPicture(const std::string& path);

// The extension of path (compared in lower case) names a picture format Qt can write.
bool CanWritePictureFormat(const std::string& path);

// Writes DecodedPlanes (side = red header side x Zoom) to state.DecompressOutput in the format
// its extension names; a BMP is 24-bit, bottom-up, 100 pixels per metre. The file appears
// complete or not at all; a BMP goes to the file in bands of rows without a full-size copy.
// Throws std::runtime_error ("Error while writing stream: ...") for planes that are missing or
// not of that side, and for a failed write; and Cancelled when cancel is set before the file is
// complete (a file written in place: before its first byte): a stopped run writes nothing.
void SavePicture(const CodecState& state, const std::atomic<bool>* cancel = nullptr);

// The 70-byte template picture kept under the resource name "output".
const char* const kOutputTemplateResource = ":/output";

}  // namespace fic
