// Surfaces from the texture package: each one a crop of a decoded image, resampled to a size of
// 64 to 1024 pixels a side, tinted, sometimes turned, and stored in one of the record formats in
// the proportions an archive holds them (mostly block-compressed, large ones only so).
#include <spng.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "make_world.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace make_world {

namespace dat = vantrel::dat;
namespace test = vantrel::test;
using dat::PixelFormatKind;

namespace {

// Reads the whole file, checks its header and decodes it to 8-bit RGBA; any read or decode failure
// gives nullopt rather than a partial image.
std::optional<Image> decode_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx || bytes.empty()) return std::nullopt;
  // Refuses images larger than 8192 pixels a side before any buffer is sized from the header.
  spng_set_image_limits(ctx.get(), 8192, 8192);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    return std::nullopt;
  }
  Image img;
  img.width = static_cast<int>(ihdr.width);
  img.height = static_cast<int>(ihdr.height);
  img.rgba.resize(size);
  // SPNG_DECODE_TRNS applies a transparency chunk to the alpha channel, so keyed-transparent
  // images count as having alpha below.
  if (spng_decode_image(ctx.get(), img.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return std::nullopt;
  // has_alpha is set if any pixel's alpha byte (every fourth byte, from index 3) is not 255.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] != 255) {
      img.has_alpha = true;
      break;
    }
  }
  return img;
}

// A crop of src (x0, y0, cw x ch) at w x h: averaged over the source pixels each target pixel
// covers when shrinking, bilinear when growing; turned a quarter when `turn`.
Image resample(const Image& src, int x0, int y0, int cw, int ch, int w, int h, bool turn) {
  Image out;
  out.width = w;
  out.height = h;
  out.rgba.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  const int tw = turn ? h : w;  // the target as sampled, before the quarter turn
  const int th = turn ? w : h;
  const auto at = [&](int x, int y, int c) {
    return src.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(src.width) + static_cast<std::size_t>(x)) * 4 +
                    static_cast<std::size_t>(c)];
  };
  for (int ty = 0; ty < th; ++ty) {
    for (int tx = 0; tx < tw; ++tx) {
      std::array<float, 4> px{};
      // Box averaging is used only when the crop is at least as large as the sampled target on
      // both axes; otherwise both axes are interpolated.
      if (cw >= tw && ch >= th) {
        // Each target pixel covers [sx0, sx1) of the source, widened to at least one pixel.
        // Example: cw = 100 and tw = 64 give tx = 0 one column, [x0, x0 + 1), and tx = 1 two
        // columns, [x0 + 1, x0 + 3).
        const int sx0 = x0 + tx * cw / tw;
        const int sx1 = std::max(sx0 + 1, x0 + (tx + 1) * cw / tw);
        const int sy0 = y0 + ty * ch / th;
        const int sy1 = std::max(sy0 + 1, y0 + (ty + 1) * ch / th);
        for (int y = sy0; y < sy1; ++y) {
          for (int x = sx0; x < sx1; ++x) {
            for (int c = 0; c < 4; ++c) px[static_cast<std::size_t>(c)] += at(x, y, c);
          }
        }
        const auto n = static_cast<float>((sx1 - sx0) * (sy1 - sy0));
        for (float& v : px) v /= n;
      } else {
        // Pixel centres are matched: target centre tx + 0.5 is scaled into the crop and shifted
        // back by half a pixel, then clamped so the four neighbours stay inside the source.
        const float fx = std::clamp(static_cast<float>(x0) + (static_cast<float>(tx) + 0.5f) * static_cast<float>(cw) / static_cast<float>(tw) - 0.5f,
                                    0.0f, static_cast<float>(src.width - 1));
        const float fy = std::clamp(static_cast<float>(y0) + (static_cast<float>(ty) + 0.5f) * static_cast<float>(ch) / static_cast<float>(th) - 0.5f,
                                    0.0f, static_cast<float>(src.height - 1));
        const int ix = static_cast<int>(fx);
        const int iy = static_cast<int>(fy);
        const int jx = std::min(ix + 1, src.width - 1);
        const int jy = std::min(iy + 1, src.height - 1);
        const float ax = fx - static_cast<float>(ix);
        const float ay = fy - static_cast<float>(iy);
        for (int c = 0; c < 4; ++c) {
          const float top = static_cast<float>(at(ix, iy, c)) * (1 - ax) + static_cast<float>(at(jx, iy, c)) * ax;
          const float bottom = static_cast<float>(at(ix, jy, c)) * (1 - ax) + static_cast<float>(at(jx, jy, c)) * ax;
          px[static_cast<std::size_t>(c)] = top * (1 - ay) + bottom * ay;
        }
      }
      // The quarter turn: sampled (tx, ty) lands at (th - 1 - ty, tx).
      const int ox = turn ? th - 1 - ty : tx;
      const int oy = turn ? tx : ty;
      const std::size_t o = (static_cast<std::size_t>(oy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(ox)) * 4;
      // Rounded to nearest and clamped, so float averaging cannot wrap a byte.
      for (std::size_t c = 0; c < 4; ++c) out.rgba[o + c] = static_cast<std::uint8_t>(std::lround(std::clamp(px[c], 0.0f, 255.0f)));
    }
  }
  return out;
}

// Up to 256 colours by median cut over a 15-bit histogram: each occupied bin falls in exactly one
// box, and its pixels take the box's mean colour. Returns the indices; palette gets the colours.
std::vector<std::uint8_t> quantize(const Image& img, std::vector<std::uint32_t>& palette) {
  // 5 bits per colour channel make 32768 bins; alpha plays no part in the palette.
  std::vector<std::uint32_t> count(32768, 0);
  const auto bin_of = [&](std::size_t i) {
    return static_cast<std::uint32_t>((img.rgba[i] >> 3) << 10 | (img.rgba[i + 1] >> 3) << 5 | (img.rgba[i + 2] >> 3));
  };
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) ++count[bin_of(i)];
  std::vector<std::uint32_t> bins;
  for (std::uint32_t b = 0; b < count.size(); ++b) {
    if (count[b] != 0) bins.push_back(b);
  }
  // Channel 0 is red in bits 10 to 14, 1 is green and 2 is blue in the low five bits.
  const auto channel = [](std::uint32_t bin, int c) { return (bin >> (10 - 5 * c)) & 31; };
  struct Box {
    std::size_t begin, end;
  };
  std::vector<Box> boxes{{0, bins.size()}};
  // Stops at 256 boxes, or sooner when no box holds two bins that differ in some channel, so
  // images with few colours get a short palette.
  while (boxes.size() < 256) {
    // The box of the widest channel range (with more than one bin) is halved at its median pixel.
    std::size_t best = boxes.size();
    std::uint32_t best_range = 0;
    int best_channel = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      if (boxes[b].end - boxes[b].begin < 2) continue;
      for (int c = 0; c < 3; ++c) {
        std::uint32_t lo = 31, hi = 0;
        for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
          lo = std::min(lo, channel(bins[i], c));
          hi = std::max(hi, channel(bins[i], c));
        }
        // The >= lets a later box or channel win a tie, and hi > lo skips a channel on which all
        // of a box's bins agree.
        if (hi - lo >= best_range && hi > lo) {
          best = b;
          best_range = hi - lo;
          best_channel = c;
        }
      }
    }
    if (best == boxes.size()) break;
    Box& box = boxes[best];
    const auto first = bins.begin() + static_cast<std::ptrdiff_t>(box.begin);
    const auto last = bins.begin() + static_cast<std::ptrdiff_t>(box.end);
    // Ordering ties by bin value keeps the sort, and so the palette, the same from run to run.
    std::sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
      return channel(a, best_channel) != channel(b, best_channel) ? channel(a, best_channel) < channel(b, best_channel) : a < b;
    });
    std::uint64_t total = 0;
    for (auto it = first; it != last; ++it) total += count[*it];
    std::uint64_t seen = 0;
    // The split is the first point where the pixels seen reach half the box's count, but it is
    // always between begin + 1 and end - 1, so both halves keep at least one bin. Example: bin
    // counts {1, 1, 10} never reach half, so the split falls before the last bin.
    std::size_t split = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      seen += count[bins[i]];
      split = i + 1;
      if (2 * seen >= total) break;
    }
    const Box upper{split, box.end};
    box.end = split;
    boxes.push_back(upper);
  }
  std::vector<std::uint8_t> index_of_bin(32768, 0);
  palette.clear();
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    std::array<std::uint64_t, 3> sum{};
    std::uint64_t n = 0;
    for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
      // Each bin stands for its 8-value range by the middle of it, (value << 3) | 4; 31 becomes
      // 252.
      for (int c = 0; c < 3; ++c) sum[static_cast<std::size_t>(c)] += std::uint64_t{count[bins[i]]} * (channel(bins[i], c) << 3 | 4);
      n += count[bins[i]];
      index_of_bin[bins[i]] = static_cast<std::uint8_t>(b);
    }
    // Only an image with no pixels leaves a box empty (the single box {0, 0}); its entry comes out
    // opaque black instead of dividing by zero.
    n = std::max<std::uint64_t>(n, 1);
    // Packed as ARGB with alpha forced opaque; P8 carries no transparency.
    palette.push_back(0xFF000000u | static_cast<std::uint32_t>(sum[0] / n) << 16 | static_cast<std::uint32_t>(sum[1] / n) << 8 |
                      static_cast<std::uint32_t>(sum[2] / n));
  }
  std::vector<std::uint8_t> indices(img.rgba.size() / 4);
  // Every pixel takes the index of the box that holds its bin.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = index_of_bin[bin_of(i * 4)];
  return indices;
}

enum class Format { Dxt1, Dxt3, Dxt5, P8, Rgb, Argb, Solid };
// Proportions in the order of Format: block-compressed most, then palettes, then raw pixels.
constexpr std::array<std::uint32_t, 7> format_weights{40, 7, 18, 15, 10, 7, 3};
// sides and both side-weight tables are indexed together; the zero weight keeps raw formats from
// ever drawing 1024.
constexpr std::array<int, 5> sides{64, 128, 256, 512, 1024};
constexpr std::array<std::uint32_t, 5> compressed_side_weights{8, 20, 35, 25, 12};
constexpr std::array<std::uint32_t, 5> raw_side_weights{15, 30, 40, 15, 0};

dat::Texture texture_of(Format f, const Image& img, std::uint32_t did, std::uint32_t palette_did,
                        std::vector<std::uint32_t>& palette) {
  dat::Texture t;
  if (f == Format::Dxt1 || f == Format::Dxt3 || f == Format::Dxt5) {
    // Range fit is squish's faster, coarser colour fit; one of the three DXT flags is added below.
    int flags = squish::kColourRangeFit;
    PixelFormatKind kind = PixelFormatKind::Dxt1;
    if (f == Format::Dxt1) flags |= squish::kDxt1;
    if (f == Format::Dxt3) flags |= squish::kDxt3, kind = PixelFormatKind::Dxt3;
    if (f == Format::Dxt5) flags |= squish::kDxt5, kind = PixelFormatKind::Dxt5;
    // Sized by squish for whole 4x4 blocks, so sides that are not multiples of 4 still fit.
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(squish::GetStorageRequirements(img.width, img.height, flags)));
    squish::CompressImage(img.rgba.data(), img.width, img.height, blocks.data(), flags);
    t = test::make_texture(kind, img.width, img.height, std::move(blocks));
  } else if (f == Format::P8) {
    t = test::make_texture(PixelFormatKind::P8, img.width, img.height, quantize(img, palette), palette_did);
  } else {
    // R8G8B8 stores B G R; A8R8G8B8 stores B G R A.
    const bool alpha = f == Format::Argb;
    std::vector<std::uint8_t> data;
    data.reserve(img.rgba.size());
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
      data.insert(data.end(), {img.rgba[i + 2], img.rgba[i + 1], img.rgba[i]});
      if (alpha) data.push_back(img.rgba[i + 3]);
    }
    t = test::make_texture(alpha ? PixelFormatKind::A8R8G8B8 : PixelFormatKind::R8G8B8, img.width, img.height,
                           std::move(data));
  }
  // make_texture is not given the DID, so it is set here so that it matches the record key it is
  // written under.
  t.id = did;
  return t;
}

// Surface i: its records written, its format counted.
void write_surface(RecordWriter& out, std::span<const Image> images, std::uint32_t i, std::uint64_t seed,
                   int max_side, SurfaceCounts& counts) {
  // Each surface gets its own generator built from the seed and its index, so what it draws does
  // not depend on other surfaces or on which thread runs it.
  Rng rng(seed, 1, i);
  const auto format = static_cast<Format>(rng.pick(format_weights));
  const std::uint32_t surface_did = surface_base + i;
  if (format == Format::Solid) {
    dat::Surface s;
    s.surface_type = 0x01;
    // A random 24-bit colour with alpha forced opaque.
    s.color_value = 0xFF000000u | (static_cast<std::uint32_t>(rng.next()) & 0xFFFFFFu);
    s.diffuse = rng.between(0.5f, 1.0f);
    out.put(surface_did, test::encode(s));
    ++counts.solid;
    return;
  }
  // images must not be empty.
  const Image& src = images[rng.below(static_cast<std::uint32_t>(images.size()))];
  const bool compressed = format == Format::Dxt1 || format == Format::Dxt3 || format == Format::Dxt5;
  int w = sides[rng.pick(compressed ? compressed_side_weights : raw_side_weights)];
  int h = w;
  const std::uint32_t shape = rng.below(10);  // one in five is twice as wide or as tall
  if (shape == 0 && w > 64) h = w / 2;
  if (shape == 1 && w > 64) w /= 2;
  // Halved, proportions kept, until the longer side fits (the same random stream either way).
  while (std::max(w, h) > max_side && std::min(w, h) > 1) w /= 2, h /= 2;
  // A crop of half to all of the source, of the target's proportions, anywhere in it.
  const float part = rng.between(0.5f, 1.0f);
  int cw = std::max(1, static_cast<int>(static_cast<float>(src.width) * part));
  // ch follows the target's aspect. If that is taller than the source, the height is capped and
  // the width recomputed. Example: a 200 x 100 source, part 0.8 and a 128 x 256 target give cw 160
  // and ch 320, so ch becomes 100 and cw 50.
  int ch = std::max(1, static_cast<int>(static_cast<float>(cw) * static_cast<float>(h) / static_cast<float>(w)));
  if (ch > src.height) {
    ch = src.height;
    cw = std::max(1, std::min(src.width, ch * w / h));
  }
  // cw and ch never exceed the source, so the range is at least 1 and the crop stays inside the
  // image.
  const int x0 = static_cast<int>(rng.below(static_cast<std::uint32_t>(src.width - cw + 1)));
  const int y0 = static_cast<int>(rng.below(static_cast<std::uint32_t>(src.height - ch + 1)));
  Image img = resample(src, x0, y0, cw, ch, w, h, rng.chance(0.25f));
  // A tint per channel, so that crops of one source differ in colour as well.
  const std::array<float, 3> tint{rng.between(0.75f, 1.2f), rng.between(0.75f, 1.2f), rng.between(0.75f, 1.2f)};
  // Alpha formats whose source is opaque get a cut-out from the luminance half the time.
  const bool alpha_format = format == Format::Dxt3 || format == Format::Dxt5 || format == Format::Argb;
  const bool cut_out = alpha_format && !src.has_alpha && rng.chance(0.5f);
  const float threshold = rng.between(60.0f, 140.0f);
  for (std::size_t p = 0; p < img.rgba.size(); p += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Tinting multiplies and caps at 255, then truncates.
      img.rgba[p + c] = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(img.rgba[p + c]) * tint[c]));
    }
    if (cut_out) {
      // Luminance uses the 0.299/0.587/0.114 weights on the tinted colour, so the tint shifts
      // which pixels are cut.
      const float lum = 0.299f * img.rgba[p] + 0.587f * img.rgba[p + 1] + 0.114f * img.rgba[p + 2];
      img.rgba[p + 3] = lum > threshold ? 255 : 0;
    }
  }
  std::vector<std::uint32_t> palette;
  const dat::Texture t = texture_of(format, img, texture_base + i, palette_base + i, palette);
  out.put(t.id, test::encode(t));
  // Only P8 textures point at a palette, and its DID is the one texture_of was given.
  if (format == Format::P8) out.put(palette_base + i, test::encode(dat::Palette{palette_base + i, std::move(palette)}));
  // The surface texture lists just this one texture, and the surface below refers to it, making
  // the chain surface, surface texture, texture and optionally palette.
  out.put(surface_texture_base + i, test::encode(dat::SurfaceTexture{surface_texture_base + i, 0, 0, {t.id}}));
  dat::Surface s;
  s.surface_type = 0x02;
  s.texture_refs = dat::TextureRefs{surface_texture_base + i, 0};
  // Only formats that can carry alpha get translucency.
  s.translucency = alpha_format ? rng.between(0.0f, 0.5f) : 0.0f;
  s.diffuse = rng.between(0.6f, 1.0f);
  out.put(surface_did, test::encode(s));
  // pixels counts the target size after any halving; solid surfaces add none.
  counts.pixels += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  switch (format) {
    case Format::Dxt1: ++counts.dxt1; break;
    case Format::Dxt3: ++counts.dxt3; break;
    case Format::Dxt5: ++counts.dxt5; break;
    case Format::P8: ++counts.p8; break;
    case Format::Rgb: ++counts.rgb; break;
    case Format::Argb: ++counts.argb; break;
    case Format::Solid: break;
  }
}

}  // namespace

// Files that fail to decode, or are under 16 pixels on either side, are skipped; the rest keep
// files_ending's sorted order.
std::vector<Image> load_images(const fs::path& dir) {
  std::vector<Image> out;
  for (const fs::path& f : files_ending(dir, ".png")) {
    if (auto img = decode_png(f); img && img->width >= 16 && img->height >= 16) out.push_back(std::move(*img));
  }
  return out;
}

SurfaceCounts write_surfaces(RecordWriter& out, std::span<const Image> images, std::uint32_t count, std::uint64_t seed,
                             int max_side, unsigned jobs) {
  std::atomic<std::uint32_t> next{0};
  // A jobs value of 0 still runs one job. Each job has its own counts, so tallying needs no lock.
  std::vector<SurfaceCounts> per_job(std::max(1u, jobs));
  const auto work = [&](SurfaceCounts& counts) {
    // fetch_add hands out each index once across all threads, and a job ends as soon as the index
    // it gets reaches count.
    for (std::uint32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) write_surface(out, images, i, seed, max_side, counts);
  };
  {
    // The calling thread does job 0's share. The jthreads join when this block ends, so every
    // per_job entry is final before the totals are summed.
    std::vector<std::jthread> pool;
    for (std::size_t j = 1; j < per_job.size(); ++j) pool.emplace_back(work, std::ref(per_job[j]));
    work(per_job[0]);
  }
  SurfaceCounts total;
  for (const SurfaceCounts& c : per_job) {
    total.dxt1 += c.dxt1, total.dxt3 += c.dxt3, total.dxt5 += c.dxt5, total.p8 += c.p8;
    total.rgb += c.rgb, total.argb += c.argb, total.solid += c.solid, total.pixels += c.pixels;
  }
  return total;
}

}  // namespace make_world
