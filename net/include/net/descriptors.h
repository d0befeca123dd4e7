// Open descriptors: how many more a program may open, counted in one place.
#pragma once

#include <cstddef>

namespace upsprobe {

// Raises the soft limit of open descriptors to the hard limit, as far as
// the system allows.
void RaiseDescriptorLimit();

// How many more descriptors may be opened: the soft limit less those open
// now and a margin for the rest of the program; at least one.
std::size_t DescriptorBudget();

// How many descriptors are open now.
std::size_t OpenDescriptors();

}  // namespace upsprobe
