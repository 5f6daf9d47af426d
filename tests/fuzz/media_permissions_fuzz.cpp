// The media-permissions file: every answer read is the one the file spelled
// out ("allow" or "deny" under "microphone" or "camera" of an origin's
// object), nothing else counts, and what is written reads back the same.
#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "product/media_permissions.h"

namespace {

using namespace nilo::product;

// Origins of `doc` (a JSON object) with at least one answer, each checked
// against what `answers` says.
std::size_t check_answers(const nlohmann::json& doc, const MediaAnswers& answers) {
  std::size_t answered = 0;
  for (const auto& [origin, entry] : doc.items()) {
    bool any = false;
    for (auto [device, key] : {std::pair{Device::Microphone, "microphone"}, std::pair{Device::Camera, "camera"}}) {
      const auto said = answers.answer(origin, device);
      const auto it = entry.is_object() ? entry.find(key) : entry.end();
      const bool spelled = entry.is_object() && it != entry.end() && it->is_string() && (*it == "allow" || *it == "deny");
      if (said.has_value() != spelled || (said && *said != (*it == "allow"))) {
        nilo::fuzz::broken("an answer read is not the one the file holds");
      }
      any = any || spelled;
    }
    if (any) ++answered;
  }
  return answered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = nilo::fuzz::text(data, size);
  const MediaAnswers answers = parse_media_answers(text);
  const std::string written = serialize_media_answers(answers);
  if (parse_media_answers(written) != answers) nilo::fuzz::broken("the answers written do not read back the same");
  // The file as the JSON reader sees it (of a member named twice, the last).
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto saved = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
  if (!saved.is_object()) nilo::fuzz::broken("the file written is not a JSON object");
  // Every origin written has an answer, and is one the file answered for.
  if (check_answers(saved, answers) != saved.size()) nilo::fuzz::broken("an origin is written without answers");
  const std::size_t answered = doc.is_object() ? check_answers(doc, answers) : 0;
  if (answered != saved.size()) nilo::fuzz::broken("the answers read are not those of the file");
  return 0;
}
