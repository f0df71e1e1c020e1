// The folders of a run over a tree (`vornel-db compact-folder --recursive`):
// the root and every folder below it, each then run on its own as a single
// folder is (its own lock, journal and recovery). The walk stays on the
// root's file system and does not follow symbolic links (on Windows, junctions
// and links) unless asked to; it never enters a folder twice, so a link loop
// ends it; hidden folders and those matching an --exclude pattern are left
// out; a folder that cannot be read is told and the walk goes on.
#pragma once

#include <string>
#include <vector>

namespace vornel::run {

struct TreeOptions {
  // Shell patterns ('*', '?'): a folder whose name, or whose path under the
  // root ('/' between names), matches one is left out with all below it.
  std::vector<std::string> excludes;
  // Cross symbolic links and mount points.
  bool follow = false;
};

struct TreeFolder {
  std::string path;      // the root joined with `relative`
  std::string relative;  // under the root, '/' between names; empty for the root
};

// A folder below the root that the walk does not enter, and why
// ("link simbólico não seguido (use --follow)", ...), or one that could not
// be read, with the message that says why.
struct PassedOver {
  std::string path;
  std::string why;
};

struct FolderTree {
  // Each folder before those below it; the folders of one folder by name
  // (files/name_order.h).
  std::vector<TreeFolder> folders;
  std::vector<PassedOver> passed_over;  // not entered: links, mounts, loops, --exclude
  std::vector<PassedOver> unreadable;   // entered but not read
};

// Walks the tree under `root`. False with `*message` when the root itself
// cannot be read.
bool WalkTree(const std::string& root, const TreeOptions& options, FolderTree* tree,
              std::string* message);

}  // namespace vornel::run
