// fetch_record and decode_record: one request, decoding from byte 0 with the record's reader,
// and which error comes back for a missing record, an undecodable one and a failing source.
#include "vantrel/dat/fetch_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::context_messages;
using vantrel::test::CountingSource;
using vantrel::test::encode;
using vantrel::test::hex;

namespace {

// A source whose every request fails with one error.
class FailingSource final : public ResourceSource {
 public:
  // Every request returns a copy of this one stored error.
  explicit FailingSource(DatError error) : error_(std::move(error)) {}
  [[nodiscard]] std::expected<Bytes, DatError> get_file_by_key(const FileKey&) const override {
    return std::unexpected(error_);
  }

 private:
  DatError error_;
};

}  // namespace

TEST(FetchRecord, DecodesWithTheRecordsOwnReader) {
  InMemorySource source;
  const Palette palette{0x04000001, {0xFF102030, 7}};
  // The fetch still succeeds even though two bytes are left over after the palette.
  source.insert(palette.id, vantrel::test::concat({encode(palette), hex("EEEE")}));  // trailing bytes
  const MotionTable table = vantrel::test::sample_motion_table();
  source.insert(table.id, encode(table));
  // CountingSource records every id requested through it, so the test can check that each fetch
  // made exactly one request, in call order.
  CountingSource counting(source);

  EXPECT_EQ(fetch_record<Palette>(counting, palette.id).value(), palette);   // unpack
  EXPECT_EQ(fetch_record<MotionTable>(counting, table.id).value(), table);  // read
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{palette.id, table.id}));
}

TEST(FetchRecord, SourceErrorsPassThroughUndecoded) {
  InMemorySource empty;
  // A missing record comes back as the source's NotFound, carrying the requested id and not
  // wrapped in BinRead.
  auto missing = fetch_record<Palette>(empty, 0x04000009);
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(missing.error().is<DatError::NotFound>());
  EXPECT_EQ(missing.error().get_if<DatError::NotFound>()->file_id, 0x04000009u);

  const FailingSource io(DatError::Io{std::make_error_code(std::errc::io_error)});
  auto failed = fetch_record<Palette>(io, 0x04000001);
  ASSERT_FALSE(failed.has_value());
  // debug() output is compared because it exposes the variant and the error code. Matching output
  // shows the Io error was passed on as it was.
  EXPECT_EQ(failed.error().debug(), DatError(DatError::Io{std::make_error_code(std::errc::io_error)}).debug());
}

TEST(FetchRecord, DecodeErrorsBecomeBinReadWithTheirFrames) {
  InMemorySource source;
  // The id is read as 0x04000001, the count as 2, and one 4-byte colour follows. Reading the
  // second colour starts at byte 12 and runs out.
  source.insert(0x04000001, hex("01000004 02000000 33221180"));  // two colours announced, one there
  Bytes negative = encode(vantrel::test::make_texture(PixelFormatKind::A8, 1, 1, {9}));
  // These are the four bytes that end at offset 24, which is the position the error is expected to
  // report.
  for (std::size_t i = 20; i < 24; ++i) negative[i] = 0xFF;  // length -1
  source.insert(0x06000001, negative);

  auto palette = fetch_record<Palette>(source, 0x04000001);
  ASSERT_FALSE(palette.has_value());
  const auto* bin = palette.error().get_if<DatError::BinRead>();
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->error.kind(), ReadError::Kind::ShortRead);
  // The position is 12: 4 bytes of id, 4 of count and 4 of the one colour present.
  EXPECT_EQ(bin->error.position(), 12u);
  EXPECT_EQ(context_messages(bin->error), std::vector<std::string>{"While parsing field 'colors' in Palette"});
  EXPECT_EQ(palette.error().message(),
            "Binary read error: failed to fill whole buffer at byte 12; While parsing field 'colors' in Palette");

  // Texture's reader reports a DatError itself: passed through as it is.
  auto texture = fetch_record<Texture>(source, 0x06000001);
  ASSERT_FALSE(texture.has_value());
  const auto* texture_bin = texture.error().get_if<DatError::BinRead>();
  ASSERT_NE(texture_bin, nullptr);
  // The position is 24, just past the overwritten length. Texture's own error carries no frames,
  // and fetch_record adds none.
  EXPECT_EQ(texture_bin->error.position(), 24u);
  EXPECT_TRUE(texture_bin->error.context().empty());
  ByteCursor cur(negative);
  // The fetched error matches what Texture::unpack gives for the same bytes, so fetch_record
  // neither changes nor wraps it.
  EXPECT_EQ(texture.error().debug(), Texture::unpack(cur).error().debug());
}
