/*
 * Tells whether a module's gauge is this one, and labels chain elements. The roles come from the
 * bitmap alone, so element_label uses them only when told the gauge is this one.
 */
#include "our_gauge.h"

#include "support/numbers.h"

namespace panelhost::gauge {

const char* element_role(uint32_t resource_id) {
  using gauge_records::ELEMENTS;
  if (resource_id == ELEMENTS[BACKGROUND].resource_id) return "background";
  if (resource_id == ELEMENTS[SELECTOR].resource_id) return "selector icon";
  if (resource_id == ELEMENTS[LAMP].resource_id) return "lamp";
  return nullptr;
}

bool is_this_gauge(const std::string& name, const ELEMENT_HEADER* const* chain, size_t count) {
  using gauge_records::ELEMENTS;
  // The count is compared before the loop, which keeps i within ELEMENTS.
  if (name != gauge_records::GAUGE_NAME || count != gauge_records::ELEMENT_COUNT) return false;
  for (size_t i = 0; i < count; ++i) {
    const ELEMENT_HEADER* e = chain[i];
    // Not its position: this gauge with an element moved is still this
    // gauge, changed, and is named as it is.
    if (!e || e->element_type != ELEMENTS[i].type || e->resource_id != ELEMENTS[i].resource_id)
      return false;
  }
  return true;
}

std::string element_label(size_t index, uint32_t resource_id, bool this_gauge) {
  // Another gauge may use the number 0x2000 too; its element is then named by bitmap, not called a
  // lamp.
  const char* role = this_gauge ? element_role(resource_id) : nullptr;
  return "element " + std::to_string(index + 1) + " (" +
         (role ? std::string(role) : "bitmap " + hex(resource_id)) + ")";
}

}  // namespace panelhost::gauge
