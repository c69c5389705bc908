/*
 * Each fallback is a single object built on the first call and kept until program exit, so
 * references to it can be held freely.
 */
#include "meta/lookup_rules.h"

namespace vimbrel::meta {

const LookupGate& nullLookupGate() {
  static const NullLookupGate none;
  return none;
}

const FolderTitles& nullFolderTitles() {
  static const NullFolderTitles none;
  return none;
}

}  // namespace vimbrel::meta
