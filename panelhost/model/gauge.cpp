/*
 * Words the label of a chain element from the role of its bitmap, or from the bitmap's number
 * where it has no role.
 */
#include "gauge.h"

#include "support/numbers.h"

namespace panelhost::gauge {

const char* element_role(uint32_t resource_id) {
  using gauge_records::ELEMENTS;
  if (resource_id == ELEMENTS[BACKGROUND].resource_id) return "background";
  if (resource_id == ELEMENTS[SELECTOR].resource_id) return "selector icon";
  if (resource_id == ELEMENTS[LAMP].resource_id) return "lamp";
  return nullptr;
}

std::string element_label(size_t index, uint32_t resource_id) {
  const char* role = element_role(resource_id);
  // Index 2 with bitmap 0x2000 gives "element 3 (lamp)".
  return "element " + std::to_string(index + 1) + " (" +
         (role ? std::string(role) : "bitmap " + hex(resource_id)) + ")";
}

}  // namespace panelhost::gauge
