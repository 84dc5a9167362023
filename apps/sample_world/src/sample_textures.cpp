/*
 * Procedurally paints the sample world's textures and palettes and encodes them in a range of
 * pixel formats. Integer hashing drives value noise, fractal sums of that noise and a cellular
 * pattern, all of which wrap at the unit square on integer lattices. The image functions fill an
 * RGBA8 Image per pixel centre from these sources. The images are then block-compressed with
 * squish or repacked byte by byte into direct formats. Cloth and dirt are instead written straight
 * as palette indices, next to the palettes built here, and make_sample_textures gathers everything
 * under DIDs from the sample header.
 */
#include "sample_textures.hpp"

#include <squish.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "vantrel/app/sample_world.hpp"

namespace vantrel::app::detail {

namespace {

using dat::PixelFormatKind;

constexpr float pi = std::numbers::pi_v<float>;

// ---- Tileable noise ------------------------------------------------------------------------

std::uint32_t hash(int x, int y, std::uint32_t seed) {
  // Mixes the lattice point and seed into 32 bits; equal inputs always give equal outputs, so
  // every texture comes out the same on each run.
  std::uint32_t h = seed * 0x9E3779B9u ^ static_cast<std::uint32_t>(x) * 0x85EBCA6Bu ^
                    static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Keeps the top 24 bits and divides by 2^24, so the result lies in [0, 1); even 0xFFFFFFFF maps
// just below 1. Integers of up to 24 bits convert to float exactly.
float unit(std::uint32_t h) { return static_cast<float>(h >> 8) / 16777216.0f; }

// A modulo that stays non-negative for negative i: wrap(-1, 8) = ((-1 % 8) + 8) % 8 = 7.
int wrap(int i, int period) { return ((i % period) + period) % period; }

// Value noise in [0, 1) over a lattice of cx x cy cells per unit square, repeating at 1.
float noise_xy(float u, float v, int cx, int cy, std::uint32_t seed) {
  const float x = u * static_cast<float>(cx);
  const float y = v * static_cast<float>(cy);
  // floor rather than truncation, so negative coordinates land in the correct cell.
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  float fx = x - static_cast<float>(x0);
  float fy = y - static_cast<float>(y0);
  // The smoothstep weights have zero slope at lattice points, which hides the grid.
  fx = fx * fx * (3 - 2 * fx);  // smoothstep
  fy = fy * fy * (3 - 2 * fy);
  const auto at = [&](int dx, int dy) {
    // Lattice indices wrap by the cell counts, so column cx reuses column 0 and the noise at u = 1
    // equals the noise at u = 0.
    return unit(hash(wrap(x0 + dx, cx), wrap(y0 + dy, cy), seed));
  };
  const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx;
  const float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
  return top + (bottom - top) * fy;
}

float noise(float u, float v, int cells, std::uint32_t seed) {
  return noise_xy(u, v, cells, cells, seed);
}

// Octaves of noise, each twice as fine and half as strong; in [0, 1).
float fbm_xy(float u, float v, int cx, int cy, int octaves, std::uint32_t seed) {
  float sum = 0;
  float amplitude = 1;
  float total = 0;
  for (int o = 0; o < octaves; ++o) {
    // Shifting doubles the cell counts while keeping them integers, so every octave still tiles,
    // and each octave gets its own seed. Dividing by the summed amplitudes keeps the range; three
    // octaves sum 1 + 0.5 + 0.25 = 1.75.
    sum += amplitude * noise_xy(u, v, cx << o, cy << o, seed + static_cast<std::uint32_t>(o));
    total += amplitude;
    amplitude *= 0.5f;
  }
  return sum / total;
}

float fbm(float u, float v, int cells, int octaves, std::uint32_t seed) {
  return fbm_xy(u, v, cells, cells, octaves, seed);
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

struct Rgb {
  float r = 0;
  float g = 0;
  float b = 0;
};

Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb shade(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// An RGBA8 image, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  // Four bytes per pixel, all zero, so the image is transparent black until it is filled.
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w * h) * 4, 0) {}

  // Writes at (y * width + x) * 4; callers must keep x and y inside the image, as leaves_image
  // does with its own test.
  void set(int x, int y, Rgb c, float a = 1.0f) {
    std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x)) * 4];
    p[0] = byte(c.r);
    p[1] = byte(c.g);
    p[2] = byte(c.b);
    p[3] = byte(a);
  }
  static std::uint8_t byte(float v) {
    // Clamps to [0, 1] and rounds to nearest: 0.5 gives lround(127.5) = 128.
    return static_cast<std::uint8_t>(std::lround(clamp01(v) * 255.0f));
  }
  // Calls f(u, v) -> (colour, alpha) for every pixel centre.
  template <class F>
  Image& fill(F f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Samples pixel centres: in a 64-pixel row, x = 0 gives u = 0.5/64, so u and v never reach
        // 0 or 1.
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        const auto [c, a] = f(u, v);
        set(x, y, c, a);
      }
    }
    return *this;
  }
};

struct Pixel {
  Rgb c;
  float a = 1.0f;
};

// Distance to the nearest and second-nearest jittered point of a tileable cells x cells grid,
// and the nearest point's cell hash.
struct Voronoi {
  float d1 = 0;
  float d2 = 0;
  std::uint32_t id = 0;
};

Voronoi voronoi(float u, float v, int cells, std::uint32_t seed) {
  const float x = u * static_cast<float>(cells);
  const float y = v * static_cast<float>(cells);
  const int cx = static_cast<int>(std::floor(x));
  const int cy = static_cast<int>(std::floor(y));
  // Both distances start far above any real squared distance, so the first point checked becomes
  // the nearest.
  Voronoi out{1e9f, 1e9f, 0};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      // Checks the 3 x 3 cells around the sample. The hash uses wrapped indices while the position
      // stays unwrapped, so the points beyond a tile border repeat those on the opposite side.
      const std::uint32_t h = hash(wrap(cx + dx, cells), wrap(cy + dy, cells), seed);
      // Each point is jittered within 0.15 to 0.85 of its own cell, which keeps it off the cell
      // edges; the y jitter rehashes h so it differs from x.
      const float px = static_cast<float>(cx + dx) + 0.15f + 0.7f * unit(h);
      const float py = static_cast<float>(cy + dy) + 0.15f + 0.7f * unit(h * 0x2545F491u + 1);
      const float d = (px - x) * (px - x) + (py - y) * (py - y);  // squared until the end
      // Keeps the two smallest distances: a new nearest pushes the old nearest into second place.
      if (d < out.d1) {
        out.d2 = out.d1;
        out.d1 = d;
        out.id = h;
      } else if (d < out.d2) {
        out.d2 = d;
      }
    }
  }
  out.d1 = std::sqrt(out.d1);
  out.d2 = std::sqrt(out.d2);
  return out;
}

// ---- Images --------------------------------------------------------------------------------

// Grey cobbles of varied tone between dark mortar.
Image stone_image() {
  return Image(256, 256).fill([](float u, float v) {
    const Voronoi cell = voronoi(u, v, 8, 11);
    // d2 - d1 is near zero on the boundary between two cells, so this value is 0 along the mortar
    // lines and reaches 1 once the difference exceeds 1/6 of a cell.
    const float edge = clamp01((cell.d2 - cell.d1) * 6.0f);
    // The cell id gives each cobble its own base tone, and fbm adds variation within it.
    const float tone = 0.36f + 0.16f * unit(cell.id) + 0.18f * (fbm(u, v, 8, 4, 12) - 0.5f);
    const Rgb rock = mix(Rgb{tone, tone * 0.98f, tone * 0.94f}, Rgb{tone * 0.9f, tone, tone * 0.9f},
                         unit(cell.id >> 3) * 0.3f);
    const Rgb mortar = shade(Rgb{0.24f, 0.23f, 0.21f}, 0.8f + 0.4f * fbm(u, v, 32, 2, 13));
    // The square root of edge widens the rock and narrows the mortar band.
    return Pixel{mix(mortar, rock, std::sqrt(edge))};
  });
}

// Leaf shapes of several greens on a transparent background.
Image leaves_image() {
  Image img(128, 128);
  // Starts with alpha 0 everywhere, coloured dark green rather than black.
  img.fill([](float, float) { return Pixel{Rgb{0.1f, 0.2f, 0.05f}, 0.0f}; });
  for (std::uint32_t i = 0; i < 90; ++i) {
    // The position, angle, length and shade of leaf i come from hashing (i, k) with k from 0 to 4,
    // so the 90 leaves are the same on every run. The centres stay 8 pixels inside the 128-pixel
    // image.
    const float cx = 8 + 112 * unit(hash(static_cast<int>(i), 0, 21));
    const float cy = 8 + 112 * unit(hash(static_cast<int>(i), 1, 21));
    const float angle = 2 * pi * unit(hash(static_cast<int>(i), 2, 21));
    const float len = 9 + 6 * unit(hash(static_cast<int>(i), 3, 21));
    const float wid = len * 0.42f;
    const Rgb base = mix(Rgb{0.20f, 0.46f, 0.10f}, Rgb{0.38f, 0.62f, 0.16f},
                         unit(hash(static_cast<int>(i), 4, 21)));
    const float ca = std::cos(angle);
    const float sa = std::sin(angle);
    // Scans the square of radius len around the centre and skips pixels outside the image, so
    // leaves near an edge are cut off rather than wrapped.
    for (int y = static_cast<int>(cy - len); y <= static_cast<int>(cy + len); ++y) {
      for (int x = static_cast<int>(cx - len); x <= static_cast<int>(cx + len); ++x) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
        const float dx = static_cast<float>(x) - cx;
        const float dy = static_cast<float>(y) - cy;
        const float a = (dx * ca + dy * sa) / len;   // along the leaf, -1 .. 1
        const float b = (-dx * sa + dy * ca) / wid;  // across
        const float half = 1 - a * a;                // pointed ends
        // The half-width shrinks as 1 - a^2, which gives pointed tips. Pixels beyond it are left
        // untouched, and later leaves paint over earlier ones.
        if (half <= 0 || b * b > half * half) continue;
        const float vein = std::abs(b) < 0.12f ? 0.75f : 1.0f;
        // Brighter toward the middle and toward the a = 1 end, and darker on the vein where |b| <
        // 0.12.
        const float light = 0.85f + 0.3f * (1 - std::abs(b)) * (0.5f + 0.5f * a);
        img.set(x, y, shade(base, light * vein), 1.0f);
      }
    }
  }
  return img;
}

// Rows of overlapping clay tiles, shadowed where the row above overlaps.
Image roof_image() {
  return Image(128, 128).fill([](float u, float v) {
    const float rows = 8;
    const float row_f = v * rows;
    const int row = static_cast<int>(row_f);
    const float in_row = row_f - static_cast<float>(row);  // 0 top .. 1 bottom of the row
    // Odd rows shift by half a tile so the pattern staggers. col wraps at 8, so the shifted last
    // half-tile hashes like column 0 and the tile seams match.
    const float shift = (row % 2) ? 0.5f : 0.0f;
    const float col_f = u * 8 + shift;
    const float in_col = col_f - std::floor(col_f);
    const int col = static_cast<int>(std::floor(col_f)) % 8;
    // Rounded lower edge: the tile ends earlier towards its sides.
    const float round = 0.88f + 0.1f * std::sqrt(clamp01(1 - (2 * in_col - 1) * (2 * in_col - 1)));
    // Pixels in the side gaps or below the rounded lower edge are darkened to 0.45.
    const float gap = (in_col < 0.04f || in_col > 0.96f || in_row > round) ? 0.45f : 1.0f;
    // Brightness climbs from 0.72 at the top of the row to full at one third of the row.
    const float overlap = 0.72f + 0.28f * clamp01(in_row * 3);  // shadow under the row above
    const float tone = 0.9f + 0.2f * unit(hash(col, row, 31)) + 0.15f * (fbm(u, v, 16, 3, 32) - 0.5f);
    const Rgb clay{0.66f, 0.30f, 0.18f};
    return Pixel{shade(clay, tone * overlap * gap)};
  });
}

// Blue-green water with moving-looking ripples; alpha higher on the crests.
Image water_image() {
  return Image(64, 64).fill([](float u, float v) {
    // The integer wave numbers (3, 2) and (-2, 5) keep both sine terms periodic over the tile, and
    // waves stays in [0, 1].
    const float waves = 0.5f + 0.25f * std::sin(2 * pi * (3 * u + 2 * v + 0.6f * fbm(u, v, 4, 2, 41))) +
                        0.25f * std::sin(2 * pi * (-2 * u + 5 * v));
    const float n = fbm(u, v, 8, 3, 42);
    const Rgb deep{0.08f, 0.26f, 0.45f};
    const Rgb crest{0.35f, 0.62f, 0.78f};
    // Alpha follows the waves, from 0.62 to 0.92.
    return Pixel{mix(deep, crest, clamp01(0.6f * waves + 0.4f * n)), 0.62f + 0.3f * waves};
  });
}

// Brushed metal (grey only) with rivets near the corners.
Image metal_image() {
  return Image(64, 64).fill([](float u, float v) {
    // Two cells across u and 64 along v stretch the noise into streaks that run along u.
    const float streaks = fbm_xy(u, v, 2, 64, 3, 51);
    float g = 0.6f + 0.12f * streaks + 0.04f * noise(u, v, 32, 52);
    for (const float cu : {0.12f, 0.88f}) {
      for (const float cv : {0.12f, 0.88f}) {
        const float d = std::hypot(u - cu, v - cv);
        // Inside each of the four rivet heads, brightness falls along u + v, and a dark ring from
        // 0.05 to 0.065 surrounds the head.
        if (d < 0.05f) g = 0.78f - 2.5f * (u - cu + v - cv);  // lit from the top left
        else if (d < 0.065f) g = 0.45f;
      }
    }
    return Pixel{Rgb{g, g, g}};
  });
}

Image sand_image() {
  return Image(64, 64).fill([](float u, float v) {
    // Six ripple bands run down the tile, bent by low-frequency fbm.
    const float ripple = 0.5f + 0.5f * std::sin(2 * pi * (6 * v + 0.8f * fbm(u, v, 4, 2, 61)));
    const float grain = noise(u, v, 64, 62);
    const float k = 0.92f + 0.06f * ripple + 0.08f * (grain - 0.5f);
    return Pixel{shade(Rgb{0.88f, 0.77f, 0.56f}, k)};
  });
}

Image snow_image() {
  return Image(64, 64).fill([](float u, float v) {
    // The bool adds 0.03 where the fine noise exceeds 0.93, which gives sparse glints.
    const float g = 0.9f + 0.06f * fbm(u, v, 8, 3, 71) + 0.03f * (noise(u, v, 64, 72) > 0.93f);
    return Pixel{Rgb{g, g, g}};
  });
}

// Four horizontal planks with grain, knots, dark seams and nails at the ends.
Image planks_image() {
  return Image(128, 128).fill([](float u, float v) {
    const float planks = 4;
    // The plank index comes from v, and a per-plank offset shifts where the noise is sampled, so
    // the four planks show different grain.
    const int plank = static_cast<int>(v * planks);
    const float in_plank = v * planks - static_cast<float>(plank);
    const float offset = unit(hash(plank, 0, 81));
    const float grain = std::sin(2 * pi * (v * 24 + 2.5f * fbm(u + offset, v, 4, 3, 82)));
    const float fibre = fbm_xy(u + offset, v, 4, 64, 2, 83);
    const float tone = 0.8f + 0.25f * unit(hash(plank, 1, 81));
    float k = tone * (0.85f + 0.1f * grain + 0.2f * (fibre - 0.5f));
    // The top and bottom 4 % of each plank become dark seams; the nails below override this.
    if (in_plank < 0.04f || in_plank > 0.96f) k *= 0.35f;  // seam
    for (const float nu : {0.06f, 0.94f}) {
      // Stretching u by 4 matches a plank's height of 1/4, so each nail is round, with a radius of
      // 0.02 of the image in both u and v.
      if (std::hypot((u - nu) * 4, in_plank - 0.5f) < 0.08f) k = 0.25f;
    }
    return Pixel{shade(Rgb{0.52f, 0.33f, 0.18f}, k)};
  });
}

// Red bricks in running bond with light mortar.
Image brick_image() {
  return Image(128, 128).fill([](float u, float v) {
    const float rows = 8;
    const int row = static_cast<int>(v * rows);
    const float in_row = v * rows - static_cast<float>(row);
    // Eight rows of four bricks; odd rows start half a brick over, giving a running bond.
    const float col_f = u * 4 + ((row % 2) ? 0.5f : 0.0f);
    const float in_col = col_f - std::floor(col_f);
    const int col = static_cast<int>(std::floor(col_f)) % 4;
    // Mortar covers the top 10 % of each row and the left 4 % of each brick.
    const bool mortar = in_row < 0.1f || in_col < 0.04f;
    const float n = fbm(u, v, 16, 3, 91);
    if (mortar) return Pixel{shade(Rgb{0.70f, 0.68f, 0.63f}, 0.85f + 0.3f * n)};
    // col and row hash each brick's tone, and, with a different seed, its blend between the two
    // reds.
    const float tone = 0.8f + 0.35f * unit(hash(col, row, 92));
    const Rgb brick = mix(Rgb{0.62f, 0.26f, 0.18f}, Rgb{0.50f, 0.30f, 0.22f},
                          unit(hash(col, row, 93)));
    return Pixel{shade(brick, tone * (0.85f + 0.3f * n))};
  });
}

// Dark bark with vertical furrows.
Image bark_image() {
  return Image(64, 128).fill([](float u, float v) {
    // One cell along v makes the furrow noise change slowly down the image, so the six sine ridges
    // across u wander sideways while running vertically.
    const float furrow = fbm_xy(u, v, 8, 1, 3, 101);
    const float ridges = 0.5f + 0.5f * std::sin(2 * pi * (6 * u + 1.5f * furrow));
    const float k = 0.55f + 0.45f * ridges * (0.7f + 0.6f * fbm(u, v, 16, 2, 102));
    return Pixel{shade(Rgb{0.38f, 0.26f, 0.16f}, k)};
  });
}

// ---- Palette images ------------------------------------------------------------------------

// Woven cloth: 16 shades (indices 0-15) of the body colour, stripe rows in indices 16-19.
std::vector<std::uint8_t> cloth_indices(int size) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Blocks of 2 x 2 texels alternate like a checkerboard between over and under threads.
      const bool warp_over = ((x / 2) + (y / 2)) % 2 == 0;  // 2 x 2 texel threads, alternating
      // x % 2 + 0.5 is 0.5 or 1.5, so the sine is 1 or -1 and thread is 1 or 0 across the two
      // texels of a thread.
      const float thread = warp_over ? 0.5f + 0.5f * std::sin(pi * static_cast<float>(x % 2 + 0.5))
                                     : 0.5f + 0.5f * std::sin(pi * static_cast<float>(y % 2 + 0.5));
      const float n = noise(static_cast<float>(x) / static_cast<float>(size),
                            static_cast<float>(y) / static_cast<float>(size), 8, 111);
      // 4 + 8*thread + 4*n runs from 4 to just under 16, and the clamp holds it within shades
      // 0-15.
      const int shade_index = std::clamp(static_cast<int>(4 + 8 * thread + 4 * n), 0, 15);
      const int band = y % 32;
      // Rows 20-25 of every 32 form stripes, and dividing by 4 maps shade_index 4-15 onto indices
      // 17-19.
      const bool stripe = band >= 20 && band < 26;
      out.push_back(static_cast<std::uint8_t>(stripe ? 16 + shade_index / 4 : shade_index));
    }
  }
  return out;
}

std::uint32_t colour_word(Rgb c, float a = 1.0f) {
  // Packs alpha, red, green and blue from the high byte to the low byte.
  return std::uint32_t{Image::byte(a)} << 24 | std::uint32_t{Image::byte(c.r)} << 16 |
         std::uint32_t{Image::byte(c.g)} << 8 | Image::byte(c.b);
}

// 32 colours: 16 shades of body, 4 of stripe, the rest black.
dat::Palette cloth_palette(std::uint32_t did, Rgb body, Rgb stripe) {
  dat::Palette p;
  p.id = did;
  // The body shades step by 0.03 from 0.55 to exactly 1.0 at index 15, and the stripe shades run
  // from 0.8 to 0.98.
  for (int i = 0; i < 16; ++i) p.colors.push_back(colour_word(shade(body, 0.55f + 0.03f * static_cast<float>(i))));
  for (int i = 0; i < 4; ++i) p.colors.push_back(colour_word(shade(stripe, 0.8f + 0.06f * static_cast<float>(i))));
  // Pads to 32 entries with opaque black, because colour_word defaults alpha to 1.
  p.colors.resize(32, colour_word({}));
  return p;
}

dat::Palette overlay_palette() {
  dat::Palette p;
  p.id = sample::cloth_palette_overlay;
  // Four gold shades, as many as the stripe entries of a cloth palette.
  for (int i = 0; i < 4; ++i) {
    p.colors.push_back(colour_word(shade(Rgb{0.85f, 0.65f, 0.15f}, 0.8f + 0.06f * static_cast<float>(i))));
  }
  return p;
}

// 1024 earth tones from dark loam to dry clay.
dat::Palette dirt_palette() {
  dat::Palette p;
  p.id = sample::dirt_palette;
  for (int i = 0; i < 1024; ++i) {
    // Dividing by 1023 puts the two end colours exactly at entries 0 and 1023.
    const float t = static_cast<float>(i) / 1023.0f;
    p.colors.push_back(colour_word(mix(Rgb{0.30f, 0.22f, 0.14f}, Rgb{0.68f, 0.53f, 0.36f}, t)));
  }
  return p;
}

// Dirt with pebbles, as 16-bit indices into the 1024-colour earth palette.
std::vector<std::uint8_t> dirt_indices(int size) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
      // The base dirt covers the palette from 0.15 to about 0.9.
      float t = 0.15f + 0.75f * fbm(u, v, 4, 5, 121);
      const Voronoi pebble = voronoi(u, v, 6, 122);
      // Cells whose hash exceeds 0.6 hold a pebble; within 0.18 of its point, t rises toward 0.85
      // at the centre.
      if (pebble.d1 < 0.18f && unit(pebble.id) > 0.6f) t = 0.85f - pebble.d1;
      // Clamped to [0, 1] and truncated: t = 0.5 gives 511, stored low byte first as 0xFF, 0x01.
      const auto index = static_cast<std::uint16_t>(std::clamp(t, 0.0f, 1.0f) * 1023.0f);
      out.push_back(static_cast<std::uint8_t>(index & 0xFF));
      out.push_back(static_cast<std::uint8_t>(index >> 8));
    }
  }
  return out;
}

// ---- Encoding ------------------------------------------------------------------------------

dat::Texture texture(std::uint32_t did, PixelFormatKind format, int width, int height,
                     std::vector<std::uint8_t> data, std::optional<std::uint32_t> palette = {}) {
  dat::Texture t;
  t.id = did;
  t.width = width;
  t.height = height;
  t.format_raw = static_cast<std::uint32_t>(format);
  // length records the byte count of source_data.
  t.length = static_cast<std::int32_t>(data.size());
  t.source_data = std::move(data);
  t.default_palette_id = palette;
  return t;
}

// Block-compresses with the squish library; flags pick DXT1, DXT3 or DXT5.
dat::Texture compressed(std::uint32_t did, PixelFormatKind format, const Image& img) {
  // Every format uses range fitting, and DXT1 also weights colour by alpha.
  int flags = squish::kColourRangeFit;
  if (format == PixelFormatKind::Dxt1) flags |= squish::kDxt1 | squish::kWeightColourByAlpha;
  if (format == PixelFormatKind::Dxt3) flags |= squish::kDxt3;
  if (format == PixelFormatKind::Dxt5) flags |= squish::kDxt5;
  std::vector<std::uint8_t> blocks(
      static_cast<std::size_t>(squish::GetStorageRequirements(img.width, img.height, flags)));
  squish::CompressImage(img.rgba.data(), img.width, img.height, blocks.data(), flags);
  return texture(did, format, img.width, img.height, std::move(blocks));
}

// Direct formats: byte order per pixel as the format stores it.
dat::Texture direct(std::uint32_t did, PixelFormatKind format, const Image& img) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
    const std::uint8_t r = img.rgba[i];
    const std::uint8_t g = img.rgba[i + 1];
    const std::uint8_t b = img.rgba[i + 2];
    const std::uint8_t a = img.rgba[i + 3];
    switch (format) {
      // A8R8G8B8 and R8G8B8 store blue first, reversing the image's RGBA order, while Rgb8 keeps
      // red first.
      case PixelFormatKind::A8R8G8B8: data.insert(data.end(), {b, g, r, a}); break;
      case PixelFormatKind::R8G8B8: data.insert(data.end(), {b, g, r}); break;
      case PixelFormatKind::Rgb8: data.insert(data.end(), {r, g, b}); break;
      // Only red is kept, so the images for these formats are painted in grey.
      default: data.push_back(r); break;  // A8 and Grey8: one grey byte
    }
  }
  return texture(did, format, img.width, img.height, std::move(data));
}

}  // namespace

SampleTextures make_sample_textures() {
  SampleTextures out;
  // The palette textures skip the Image path: cloth stores one byte per texel, 64 x 64 = 4096
  // bytes, and dirt stores two bytes per texel, 8192 bytes.
  out.textures = {
      compressed(texture_stone, PixelFormatKind::Dxt1, stone_image()),
      compressed(texture_leaves, PixelFormatKind::Dxt1, leaves_image()),
      compressed(texture_roof, PixelFormatKind::Dxt3, roof_image()),
      compressed(texture_water, PixelFormatKind::Dxt5, water_image()),
      texture(texture_cloth, PixelFormatKind::P8, 64, 64, cloth_indices(64), sample::cloth_palette),
      texture(texture_dirt, PixelFormatKind::Index16, 64, 64, dirt_indices(64), sample::dirt_palette),
      direct(texture_planks, PixelFormatKind::A8R8G8B8, planks_image()),
      direct(texture_brick, PixelFormatKind::R8G8B8, brick_image()),
      direct(texture_metal, PixelFormatKind::A8, metal_image()),
      direct(texture_sand, PixelFormatKind::Rgb8, sand_image()),
      direct(texture_snow, PixelFormatKind::Grey8, snow_image()),
      direct(texture_bark, PixelFormatKind::R8G8B8, bark_image()),
  };
  // The two cloth palettes share the stripe colour and differ only in body colour.
  out.palettes = {
      cloth_palette(sample::cloth_palette, {0.22f, 0.32f, 0.62f}, {0.92f, 0.92f, 0.88f}),
      cloth_palette(sample::cloth_palette_alt, {0.22f, 0.50f, 0.25f}, {0.92f, 0.92f, 0.88f}),
      overlay_palette(),
      dirt_palette(),
  };
  return out;
}

}  // namespace vantrel::app::detail
