/*
 * Builds a FolderTree by a depth-first walk from the root. WalkTree clears the tree, reads the
 * root's device and inode, and hands them to a Walk. Enter records a folder, lists its subfolders,
 * sorts them and recurses into each one that WhyNotEnter accepts. The set of places already
 * entered is shared across the recursion, so a folder reached a second time is reported, not
 * walked. Every folder is listed before anything below it.
 */
#include "run/folder_tree.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "files/file_system.h"
#include "files/name_order.h"
#include "files/user_files.h"

namespace vornel::run {
namespace {

using Place = std::pair<uint64_t, uint64_t>;  // device, inode

class Walk {
 public:
  Walk(const TreeOptions& options, FolderTree* tree) : options_(options), tree_(tree) {}

  // `folder` (at `place`) and everything below it.
  void Enter(const TreeFolder& folder, const Place& place) {
    // The place is marked before recursing, so a later path to the same device and inode, even one
    // inside this folder, is passed over.
    entered_.insert(place);
    tree_->folders.push_back(folder);
    std::vector<files::Subfolder> subfolders;
    files::FileError error;
    if (!files::ListSubfolders(folder.path, &subfolders, &error)) {
      // Listed already (its databases are looked for as in any folder),
      // but nothing below it is known.
      tree_->unreadable.push_back({folder.path, error.message});
      return;
    }
    // Sorts by folded name, with the raw name breaking ties, so two names that fold alike still
    // come in a fixed order.
    std::sort(subfolders.begin(), subfolders.end(),
              [](const files::Subfolder& a, const files::Subfolder& b) {
                return files::FoldedName(a.name) < files::FoldedName(b.name) ||
                       (files::FoldedName(a.name) == files::FoldedName(b.name) && a.name < b.name);
              });
    for (const files::Subfolder& subfolder : subfolders) {
      const TreeFolder below{
          files::JoinPath(folder.path, subfolder.name),
          folder.relative.empty() ? subfolder.name : folder.relative + "/" + subfolder.name};
      const std::string why = WhyNotEnter(subfolder, below, place);
      if (!why.empty()) {
        tree_->passed_over.push_back({below.path, why});
        continue;
      }
      Enter(below, {subfolder.device, subfolder.inode});
    }
  }

 private:
  std::string WhyNotEnter(const files::Subfolder& subfolder, const TreeFolder& folder,
                          const Place& parent) const {
    // Excludes are checked first, so an excluded link or mount is reported under the exclude
    // reason.
    for (const std::string& pattern : options_.excludes) {
      if (files::MatchesPattern(pattern, subfolder.name) ||
          files::MatchesPattern(pattern, folder.relative))
        return "deixada de fora por --exclude '" + pattern + "'";
    }
    if (!options_.follow && subfolder.link) return "link simbólico, não seguido (use --follow)";
    // Compared with the parent's device, so a mount is caught at the folder where the device
    // changes.
    if (!options_.follow && subfolder.device != parent.first)
      return "outro sistema de arquivos (ponto de montagem), não atravessado (use --follow)";
    // Through a link or a second mount of the same folder: entered once only.
    if (entered_.contains({subfolder.device, subfolder.inode}))
      return "a mesma pasta que outra já percorrida (um laço de links), percorrida uma vez só";
    return "";
  }

  const TreeOptions& options_;
  FolderTree* tree_;
  std::set<Place> entered_;
};

}  // namespace

bool WalkTree(const std::string& root, const TreeOptions& options, FolderTree* tree,
              std::string* message) {
  *tree = {};
  Place place;
  files::FileError error;
  if (!files::FolderIdentity(root, &place.first, &place.second, &error)) {
    *message = error.message;
    return false;
  }
  Walk(options, tree).Enter({root, ""}, place);
  return true;
}

}  // namespace vornel::run
