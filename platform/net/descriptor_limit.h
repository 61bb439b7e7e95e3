/*
 * The process's limit on open descriptors, which bounds what a listener
 * keeps open and what the methods behind it hold.
 */
#ifndef PLATFORM_NET_DESCRIPTOR_LIMIT_H
#define PLATFORM_NET_DESCRIPTOR_LIMIT_H

#include <cstddef>

// The soft limit; 0 when unknown or unlimited.
size_t soft_descriptor_limit();

// Raises the soft limit to the hard one, as a server does at its start so
// that its bounds follow from what it may really open: the soft limit
// then (0 as above).
size_t raise_descriptor_limit();

#endif
