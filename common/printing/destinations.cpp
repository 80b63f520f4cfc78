/*
 * Lists the scheduler's destinations as "queue" or "queue/instance" names, sorted by byte order.
 */
#include "common/printing/destinations.h"

#include <cups/cups.h>

#include <algorithm>

namespace tarnvik::printing {

std::vector<std::string> destination_names() {
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &destinations);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = destinations[i].name;
        // The instance is joined with a slash, the form scheduler_destination splits again.
        if (destinations[i].instance) name += std::string("/") + destinations[i].instance;
        names.push_back(std::move(name));
    }
    // The names are copied into strings before cupsFreeDests releases the list.
    cupsFreeDests(count, destinations);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tarnvik::printing
