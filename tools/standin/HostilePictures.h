#pragma once

// HostilePictures: files a hostile host serves as pictures, each small on the wire and costly to
// a decoder that trusts what it first reads. Made in code, never stored:
//
//   QByteArray png = HostilePictures::blankPNG({6900, 6900}, HostilePictures::PNGPixels::Grey1, true);
//   QByteArray jpeg = HostilePictures::manyScanJPEG({2504, 2512}, 20'000);
//
// Every file is well formed (or as well formed as a real decoder asks) and shows a blank picture.

#include <QByteArray>
#include <QSize>

namespace HostilePictures {

enum class PNGPixels { Grey1, RGBA8 };

// A PNG of `size`, all zero, Adam7-interlaced or not: decoders read an interlaced file whole.
QByteArray blankPNG(QSize size, PNGPixels pixels, bool interlaced);
// A GIF whose logical screen is `screen` (bytes 6-9), with one frame of 1 x 1 pixel.
QByteArray gifWithScreen(QSize screen);
// An 8-bit RLE BMP of `size` whose data ends at once (the rest stays blank).
QByteArray rleBMP(QSize size);
// A lossless WebP of `size` whose pixels cost no bits at all (every code has one symbol).
QByteArray losslessWebP(QSize size);
// A progressive JPEG of `size` in three components: a DC scan, then `scans` - 1 scans of one
// component's AC coefficients, each a few bytes of end-of-band runs over every block.
QByteArray manyScanJPEG(QSize size, int scans);
// A PNG of 4 x 4 pixels with `chunks` zTXt chunks, each inflating to `textBytes` bytes of text.
QByteArray textChunkPNG(int chunks, qint64 textBytes);
// A 24-bit BMP of `size` stored top-down (a negative height) whose data is one byte.
QByteArray topDownBMP(QSize size);
// The JPEG `jpeg` with `markers` empty APP1 segments after its start.
QByteArray manyMarkerJPEG(const QByteArray &jpeg, int markers);
// An animated WebP of `frames` lossless frames of 1 x 1 pixel.
QByteArray manyFrameWebP(int frames);

} // namespace HostilePictures
