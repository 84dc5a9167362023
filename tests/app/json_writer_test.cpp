/*
 * Checks the JSON writer's text: where commas and brackets go across chained calls, how strings
 * are escaped, that NaN is written as null, that a written float parses back to the very same
 * bits, and how the base64 encoder pads inputs of zero to four bytes.
 */
#include "vantrel/app/json_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using vantrel::app::JsonWriter;

TEST(JsonWriter, NestsAndSeparatesContainers) {
  JsonWriter w;
  w.begin_object().key("a").begin_array().value(1u).value(-2).end_array();
  w.key("b").begin_object().key("s").value("q\"\\\n\x01").end_object();
  w.key("n").value(std::numeric_limits<float>::quiet_NaN()).end_object();
  EXPECT_EQ(w.str(), R"({"a":[1,-2],"b":{"s":"q\"\\\n\u0001"},"n":null})");
  EXPECT_EQ(nlohmann::json::parse(w.str())["b"]["s"], "q\"\\\n\x01");
}

TEST(JsonWriter, FloatsParseBackToTheSameBits) {
  // The list covers the smallest subnormal, the largest finite float, negative zero and 16777217,
  // which as a float is 16777216; printing too few digits would parse back to a neighbouring
  // value.
  for (float f : {0.1f, 1.0f / 3.0f, 1e-45f, 3.4028235e38f, -0.0f, 16777217.0f, 0.999f}) {
    JsonWriter w;
    w.value(f);
    const float back = static_cast<float>(std::stod(w.str()));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << w.str();
  }
}

TEST(JsonWriter, Base64) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* want;
  };
  for (const Case& c : {Case{{}, ""}, Case{{'f'}, "Zg=="}, Case{{'f', 'o'}, "Zm8="},
                        Case{{'f', 'o', 'o'}, "Zm9v"}, Case{{0xFF, 0xEE, 0xDD, 0x00}, "/+7dAA=="}}) {
    EXPECT_EQ(vantrel::app::base64_encode(c.bytes), c.want);
  }
}
