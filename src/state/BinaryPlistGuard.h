// A pre-check of a binary property list's object graph, run before libplist parses it.
// libplist expands every shared reference into its own copy and recurses per level, so a
// file of a few hundred bytes whose containers point at each other several times can
// expand to billions of nodes, and a deep chain can exhaust the stack. The guard walks
// the graph once (each object visited once) and refuses cycles, graphs deeper than
// maxDepth and graphs that would expand to more than maxNodes nodes.
//
// Threads: any; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BinaryPlistGuard {

bool acceptable(const char* data, size_t size, uint64_t maxNodes, unsigned maxDepth);

}  // namespace BinaryPlistGuard
