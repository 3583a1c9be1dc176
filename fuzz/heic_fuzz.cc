// The HEIC child's decode, called as the child calls it: the file opened, the declared size held
// to the pixel budget before decoding, colour converted, scaled and written as a PNG. Every failing
// step answers its number; the child's own resource limits are left out, since the sanitizers
// reserve more address space than they allow.
#include <libheif/heif.h>

#include "bridge/heic_sdr.h"
#include "fuzz.h"

namespace lumora::fuzz {
namespace {

// A small HEIC made by libheif's own encoder.
std::string encoded_heic(int width, int height, bool alpha) {
  heif_context* context = heif_context_alloc();
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
  }
  std::string out;
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 30);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->save_alpha_channel = alpha ? 1 : 0;
    if (heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
      };
      heif_context_write(context, &writer, &out);
    }
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
  }
  heif_image_release(image);
  heif_context_free(context);
  return out;
}

}  // namespace

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  for (auto [w, h] : {std::pair{64, 48}, std::pair{8, 8}, std::pair{130, 17}}) {
    if (auto heic = encoded_heic(w, h, false); !heic.empty()) out.push_back(heic);
  }
  if (out.empty())
    out.push_back(
        "\0\0\0\x18"
        "ftypheic\0\0\0\0mif1heic");
  return out;
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string input = fuzz::write_scratch_file("input.heic", fuzz::text_of(data, size));
  std::string output = fuzz::scratch_folder() + "/output.png";
  int step = lm_heic_sdr(input.c_str(), output.c_str(), 64);
  if (step < 0 || step > 7) fuzz::fail("a step number outside 0 to 7");
  return 0;
}
