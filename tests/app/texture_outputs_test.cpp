// The surface operation's texture files: KTX 2.0 holding the record's own DXT1/DXT5 blocks
// (read back field by field, the level inflated with zstd), lossless WebP that decodes to the
// library's exact pixels and normal map, and both refused past the result limit.
#include <gtest/gtest.h>

#include <memory>
#include <span>

#include <fmt/format.h>
#include <webp/decode.h>
#include <zstd.h>

#include "vantrel/app/operation.hpp"
#include "vantrel/app/texture_ktx2.hpp"
#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/test_support/texture_builder.hpp"
#include "vantrel/web/surface_pixels.hpp"

using namespace vantrel;

namespace {

// Deterministic filler: each byte advances a linear congruential state and keeps its top 8 bits,
// so the same n and seed always give the same bytes and a test can rebuild a record's data later
// to compare against.
dat::Bytes noise(std::size_t n, std::uint32_t seed) {
  dat::Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return b;
}

// Surface 0x080000NN -> surface texture 0x050000NN -> texture 0x060000NN.
void add_surface(dat::InMemorySource& records, std::uint32_t n, const dat::Texture& texture) {
  dat::Surface surface;
  surface.surface_type = 0x02;
  // The surface names only its surface texture. The resolve path to the texture goes through the
  // record inserted next.
  surface.texture_refs = dat::TextureRefs{0x05000000 | n, 0};
  records.insert(0x08000000 | n, test::encode(surface));
  // The surface texture is stored under its own DID and lists exactly one texture, the one
  // inserted below.
  records.insert(0x05000000 | n, test::encode(dat::SurfaceTexture{0x05000000 | n, 0, 0, {0x06000000 | n}}));
  // A copy, so the caller's texture keeps its id while the stored one gets the DID it is inserted
  // under.
  dat::Texture t = texture;
  t.id = 0x06000000 | n;
  records.insert(0x06000000 | n, test::encode(t));
}

std::expected<app::Answer, app::OperationError> surface_output(const app::World& world, std::uint32_t did,
                                                               std::string_view output) {
  // Both lookups are dereferenced directly, so the "surface" operation and the named output must
  // exist.
  const app::Operation& op = *app::find_operation("surface");
  app::OperationArgs args;
  args.did = did;
  return app::run_operation(op, world, args, *op.output_named(output));
}

// Little-endian: the byte at `at` is the lowest, so bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at) {
  // Low word first, then the next four bytes shifted into the high half.
  return u32(b, at) | std::uint64_t{u32(b, at + 4)} << 32;
}

// A KTX 2.0 file of one 2D level read back: its header fields and the inflated level.
struct Ktx2 {
  std::uint32_t vk_format = 0, width = 0, height = 0;
  std::uint32_t color_model = 0;
  std::vector<std::uint8_t> level;
};

Ktx2 read_ktx2(std::span<const std::uint8_t> f) {
  Ktx2 k;
  const std::uint8_t identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  // 104 bytes is the fixed header, the descriptor and key/value index, the supercompression index
  // and one 24-byte level index. A file must hold more than that to carry any data.
  EXPECT_TRUE(f.size() > 104 && std::equal(identifier, identifier + 12, f.begin()));
  k.vk_format = u32(f, 12);
  EXPECT_EQ(u32(f, 16), 1u);  // typeSize
  k.width = u32(f, 20);
  k.height = u32(f, 24);
  EXPECT_EQ(u32(f, 28), 0u);  // pixelDepth
  EXPECT_EQ(u32(f, 32), 0u);  // layerCount
  EXPECT_EQ(u32(f, 36), 1u);  // faceCount
  EXPECT_EQ(u32(f, 40), 1u);  // levelCount
  EXPECT_EQ(u32(f, 44), 2u);  // supercompressionScheme: zstd
  // The index that follows the fixed fields holds offset and size for the data format descriptor,
  // then offset and size for the key/value data.
  const std::uint32_t dfd_at = u32(f, 48), dfd_bytes = u32(f, 52), kvd_at = u32(f, 56), kvd_bytes = u32(f, 60);
  EXPECT_EQ(dfd_at, 104u);  // right after the index of one level
  EXPECT_EQ(u32(f, dfd_at), dfd_bytes);  // the descriptor's own total size
  EXPECT_EQ(u32(f, dfd_at + 8) & 0xFFFF, 2u);  // basic block, version 2
  // The colour model is read here and compared per case by the caller rather than fixed.
  k.color_model = f[dfd_at + 12];
  EXPECT_EQ(f[dfd_at + 14], 2);  // sRGB transfer
  EXPECT_EQ(f[dfd_at + 16], 3);  // 4 x 4 texel blocks
  // The key/value data must start right where the descriptor ends, with no gap.
  EXPECT_EQ(kvd_at, dfd_at + dfd_bytes);
  // The first key/value entry is a 4-byte length followed by that many bytes. The expected 18
  // bytes are the key, a NUL, the value and a NUL.
  const std::string kvd(f.begin() + kvd_at + 4, f.begin() + kvd_at + 4 + u32(f, kvd_at));
  EXPECT_EQ(kvd, std::string("KTXwriter\0vantrel\0", 18));
  EXPECT_EQ(u64(f, 64), 0u);  // no supercompression global data
  EXPECT_EQ(u64(f, 72), 0u);
  // The level index holds byte offset, stored length and uncompressed length of the single level.
  const std::uint64_t at = u64(f, 80), bytes = u64(f, 88), inflated = u64(f, 96);
  EXPECT_EQ(at, kvd_at + kvd_bytes);
  // The level follows the key/value data directly and ends the file, so nothing trails it.
  EXPECT_EQ(at + bytes, f.size());
  k.level.resize(inflated);
  // ZSTD_decompress returns the number of bytes it wrote, so a match means the level inflated to
  // exactly its declared size.
  EXPECT_EQ(ZSTD_decompress(k.level.data(), k.level.size(), f.data() + at, bytes), inflated);
  return k;
}

// Copies the answer's bytes into a uint8_t vector so they can be viewed as a byte span.
std::vector<std::uint8_t> bytes_of(const app::Answer& a) { return {a.bytes.begin(), a.bytes.end()}; }

}  // namespace

TEST(SurfaceKtx2, HoldsTheRecordsOwnBlocks) {
  struct Case {
    std::uint32_t n;
    dat::PixelFormatKind format;
    std::int32_t width, height;
    std::size_t data_bytes;  // the record's data; fewer than its blocks need: a truncated tail
    std::uint32_t vk_format, color_model;
  };
  using enum dat::PixelFormatKind;
  // Data sizes are written as blocks across × blocks down × block bytes. For example, 30 × 18
  // rounds up to 8 × 5 blocks, or 320 DXT1 bytes, and 64 × 64 DXT5 needs 256 blocks, or 4096
  // bytes, of which case 4 holds 3200.
  const Case cases[] = {
      {1, Dxt1, 64, 32, 16 * 8 * 8, 134, 128},  // BC1 RGBA sRGB, model BC1A
      {2, Dxt5, 20, 12, 5 * 3 * 16, 138, 130},  // BC3 sRGB, model BC3
      {3, Dxt1, 30, 18, 8 * 5 * 8, 134, 128},   // sides that end inside a block
      {4, Dxt5, 64, 64, 200 * 16, 138, 130},    // 256 blocks needed, 200 held
      {5, Dxt1, 64, 64, 256 * 8 + 40, 134, 128},  // more data than blocks: the extra bytes stay out
  };
  dat::InMemorySource records;
  for (const Case& c : cases) {
    add_surface(records, c.n, test::make_texture(c.format, c.width, c.height, noise(c.data_bytes, c.n)));
  }
  app::World world;
  // The world gets its own copy of the filled source. All five surfaces are served from that one
  // copy.
  world.source = std::make_shared<dat::InMemorySource>(records);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const auto answer = surface_output(world, 0x08000000 | c.n, "texture.ktx2");
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->kind, app::OutputKind::Ktx2);
    const Ktx2 k = read_ktx2(bytes_of(*answer));
    EXPECT_EQ(k.vk_format, c.vk_format);
    EXPECT_EQ(k.color_model, c.color_model);
    EXPECT_EQ(k.width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(k.height, static_cast<std::uint32_t>(c.height));
    // DXT1 blocks are 8 bytes and DXT5 blocks are 16.
    const std::size_t block = c.format == Dxt1 ? 8 : 16;
    const std::size_t need = dat::dxt_blocks_needed(k.width, k.height) * block;
    // The level is exactly the blocks the size needs: a truncated record is filled out to this
    // length, and case 5's extra 40 bytes are dropped.
    ASSERT_EQ(k.level.size(), need);
    const dat::Bytes data = noise(c.data_bytes, c.n);
    // The held bytes must appear unchanged at the start of the level. In case 4 that is 3200 of
    // 4096 bytes, and in case 5 it is all 2048 with the surplus left out.
    const std::size_t held = std::min(need, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(held), k.level.begin()));
    // The blocks past a truncated tail decode as the library decodes the record: the same image.
    dat::Texture as_file = test::make_texture(c.format, c.width, c.height, k.level);
    // The decoder is given a palette source that always returns an empty palette. value() throws
    // if decoding fails, which fails the test.
    const auto none = [](std::uint32_t) -> std::expected<dat::Palette, std::string> { return dat::Palette{}; };
    EXPECT_EQ(as_file.to_rgba8(none).value(),
              web::fetch_entity_surface_pixels_impl(*world.source, 0x08000000 | c.n, 0, {}).pixels);
  }
}

TEST(SurfaceKtx2, OnlyForBlocksTheLibraryDecodes) {
  dat::InMemorySource records;
  // 48 bytes is 4 × 4 pixels of 3 bytes, and 16 bytes is a single 4 × 4 block, so both records are
  // complete. They are refused for their format alone.
  add_surface(records, 1, test::make_texture(dat::PixelFormatKind::Rgb8, 4, 4, noise(48, 1)));
  add_surface(records, 2, test::make_texture(dat::PixelFormatKind::Dxt3, 4, 4, noise(16, 2)));
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);
  for (const std::uint32_t did : {0x08000001u, 0x08000002u}) {
    const auto answer = surface_output(world, did, "texture.ktx2");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              (app::OperationError{app::OperationError::Kind::Missing,
                                   fmt::format("surface 0x{:08X} is not stored as DXT1 or DXT5 blocks: its pixels "
                                               "are pixels.webp",
                                               did)}));
    // The same records still yield the WebP output that the error text points to.
    EXPECT_TRUE(surface_output(world, did, "pixels.webp").has_value());
  }
}

TEST(SurfaceWebp, DecodesToTheLibrarysExactPixelsAndNormalMap) {
  dat::InMemorySource records;
  // BGRA with every alpha: transparent pixels keep their colour in the file.
  add_surface(records, 1, test::make_texture(dat::PixelFormatKind::A8R8G8B8, 37, 23, noise(37 * 23 * 4, 7)));
  add_surface(records, 2, test::make_texture(dat::PixelFormatKind::Dxt1, 64, 64, noise(256 * 8, 8)));
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);
  for (const std::uint32_t did : {0x08000001u, 0x08000002u}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", did));
    const web::SurfacePixels want = web::fetch_entity_surface_pixels_impl(*world.source, did, 0, {});
    // A non-empty expected normal map means the normal.webp comparison below checks real content.
    ASSERT_FALSE(want.normal_pixels.empty());
    const auto pixels = surface_output(world, did, "pixels.webp");
    const auto normals = surface_output(world, did, "normal.webp");
    ASSERT_TRUE(pixels.has_value() && normals.has_value());
    EXPECT_EQ(pixels->kind, app::OutputKind::Webp);
    int w = 0, h = 0;
    // WebPDecodeRGBA allocates the buffer and sets w and h. The buffer is released with WebPFree.
    std::uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(pixels->bytes.data()),
                                        pixels->bytes.size(), &w, &h);
    ASSERT_NE(rgba, nullptr);
    // Byte-for-byte equality holds only because the pixels file is lossless. With every alpha
    // present, the colour under transparent pixels is compared too.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba, rgba + std::size_t(w) * h * 4), want.pixels);
    EXPECT_EQ(std::pair(std::uint32_t(w), std::uint32_t(h)), std::pair(want.width, want.height));
    WebPFree(rgba);
    // w and h are overwritten by this second decode. The normal map is read as RGB, 3 bytes per
    // pixel.
    std::uint8_t* rgb = WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(normals->bytes.data()),
                                      normals->bytes.size(), &w, &h);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(rgb, rgb + std::size_t(w) * h * 3), want.normal_pixels);
    WebPFree(rgb);
  }
}

// The viewer's lossy normal map: the normal map's size, a fraction of the lossless file, close to
// the exact map on a surface whose normals change smoothly (a dome of height).
TEST(SurfaceWebp, LossyNormalMapIsSmallAndClose) {
  constexpr std::uint32_t side = 64;
  std::vector<std::uint8_t> bgra;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // dx and dy run from -0.5 to just under 0.5. For example, x = 48 and y = 32 give dx = 0.25
      // and dy = 0, so v = 255 × (1 − 2 × 0.0625), which truncates to 223; the centre is 255 and
      // the corners 0.
      const double dx = (double(x) - side / 2.0) / side, dy = (double(y) - side / 2.0) / side;
      const auto v = static_cast<std::uint8_t>(255.0 * std::max(0.0, 1.0 - 2.0 * (dx * dx + dy * dy)));
      // Grey BGRA, with blue, green and red all equal to the height, and fully opaque.
      bgra.insert(bgra.end(), {v, v, v, 255});
    }
  }
  dat::InMemorySource records;
  add_surface(records, 1, test::make_texture(dat::PixelFormatKind::A8R8G8B8, side, side, bgra));
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);
  const web::SurfacePixels want = web::fetch_entity_surface_pixels_impl(*world.source, 0x08000001, 0, {});
  const auto lossy = surface_output(world, 0x08000001, "normal_lossy.webp");
  const auto lossless = surface_output(world, 0x08000001, "normal.webp");
  ASSERT_TRUE(lossy.has_value() && lossless.has_value());
  EXPECT_EQ(lossy->kind, app::OutputKind::Webp);
  // The lossy file must be under half the lossless one.
  EXPECT_LT(lossy->bytes.size(), lossless->bytes.size() / 2);
  int w = 0, h = 0;
  std::uint8_t* rgb = WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(lossy->bytes.data()), lossy->bytes.size(), &w, &h);
  ASSERT_NE(rgb, nullptr);
  // The decoded size must match before the loop indexes into rgb.
  ASSERT_EQ(std::pair(std::uint32_t(w), std::uint32_t(h)), std::pair(want.width, want.height));
  double sum = 0.0;
  int most = 0;
  for (std::size_t i = 0; i < want.normal_pixels.size(); ++i) {
    const int d = std::abs(int(rgb[i]) - int(want.normal_pixels[i]));
    sum += d;
    most = std::max(most, d);
  }
  WebPFree(rgb);
  // The mean absolute difference per channel may be at most 2 levels, while a single channel may
  // stray further.
  EXPECT_LE(sum / double(want.normal_pixels.size()), 2.0);
  EXPECT_LE(most, 24);  // 19 with libwebp 1.2.4
}

TEST(SurfaceTextureFiles, RefusedPastTheResultLimit) {
  dat::InMemorySource records;
  // 256 × 256 DXT1 is 64 × 64 blocks of 8 bytes, 32768 bytes in all, well over the 10000-byte
  // limit set below.
  add_surface(records, 1, test::make_texture(dat::PixelFormatKind::Dxt1, 256, 256, noise(64 * 64 * 8, 3)));
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);
  world.limits.max_result_bytes = 10000;
  for (const std::string_view output : {"texture.ktx2", "pixels.webp", "normal.webp"}) {
    SCOPED_TRACE(output);
    const auto answer = surface_output(world, 0x08000001, output);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, app::OperationError::Kind::TooLarge);
    // Only the tail of the message is fixed. Its leading part, which gives the size, is not
    // checked.
    EXPECT_NE(answer.error().text.find("bytes, more than the 10000 allowed (--max-result-mb)"), std::string::npos)
        << answer.error().text;
  }
}
