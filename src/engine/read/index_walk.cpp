/*
 * Walks an index tree depth first, keeping a stack of open nodes. Next descends from the root to
 * the first leaf and returns that leaf's entries one by one. It then climbs to the nearest node
 * with a child left and descends again. Every page is marked in seen_pages_ and logged, and each
 * leaf is logged with its chain links.
 */
#include "engine/read/index_walk.h"

#include <string>

namespace vornel::engine {

IndexCursor::IndexCursor(const PageSource& pages, uint32_t root_page, uint32_t owner)
    : pages_(pages), owner_(owner), root_page_(root_page) {}

// Children come out by position. With 2 entries, next_child 0 and 1 give child_page(0) and
// child_page(1), 2 gives the tail and moves to 3, and every later call is false.
bool IndexCursor::NextChild(OpenNode* node, uint32_t* child) {
  const IndexPage& page = node->page;
  if (node->next_child < page.entry_count()) {
    *child = page.child_page(node->next_child++);
    return true;
  }
  if (node->next_child == page.entry_count()) {
    ++node->next_child;
    *child = page.tail_page();
    // A tail of 0 means there is no tail child.
    return *child != 0;
  }
  return false;
}

Status IndexCursor::Descend(uint32_t page_number) {
  const std::string& path = pages_.path();
  for (;;) {
    if (page_number == 0 || page_number >= pages_.page_count()) {
      const std::string what = "a página " + std::to_string(page_number) + " fica fora do arquivo";
      if (open_nodes_.empty())
        return Status::Damaged(path, std::nullopt, std::nullopt, "a raiz de um índice, " + what);
      return IndexDamage(path, open_nodes_.back().page.page_number(), 0,
                         "um nó aponta para um filho inválido: " + what);
    }
    // Marking a page before reading it catches a cycle back to an ancestor as well as a page
    // reached twice.
    if (seen_pages_.empty()) seen_pages_.resize(pages_.page_count());
    if (seen_pages_[page_number])
      return IndexDamage(path, page_number, 0, "a página aparece duas vezes na árvore do índice");
    seen_pages_[page_number] = true;
    if (open_nodes_.size() >= kMaxIndexDepth)
      return IndexDamage(path, page_number, 0, "a árvore do índice tem níveis demais");

    IndexPage page;
    VORNEL_RETURN_IF_ERROR(IndexPage::Read(pages_, page_number, &page));
    pages_read_.push_back(page_number);
    // An owner_ of 0 skips this check.
    if (owner_ != 0 && page.owner() != owner_)
      return IndexDamage(path, page_number, kOwnerOffset,
                         "a página pertence à tabela da página " + std::to_string(page.owner()) +
                             ", não à da página " + std::to_string(owner_));
    if (page.is_leaf()) {
      leaves_read_.push_back({page_number, page.previous_page(), page.next_page()});
      leaf_ = std::move(page);
      next_entry_ = 0;
      return Status::Ok();
    }
    open_nodes_.push_back(OpenNode{std::move(page), 0});
    // Only the first child is followed here; the others wait in their node for Next's climb.
    if (!NextChild(&open_nodes_.back(), &page_number))
      return Status::Ok();  // a node without children: nothing below it
  }
}

bool IndexCursor::Next() {
  if (!status_.ok()) return false;
  if (!started_) {
    started_ = true;
    status_ = Descend(root_page_);
    if (!status_.ok()) return false;
  }
  for (;;) {
    // next_entry_ stays one past the current entry, which key(), row() and entry() read at
    // next_entry_ - 1.
    if (next_entry_ < leaf_.entry_count()) {
      ++next_entry_;
      return true;
    }
    // This leaf is done: climb to the nearest node with a child left.
    leaf_ = IndexPage();
    next_entry_ = 0;
    uint32_t child = 0;
    while (!open_nodes_.empty() && !NextChild(&open_nodes_.back(), &child)) open_nodes_.pop_back();
    if (open_nodes_.empty()) return false;
    status_ = Descend(child);
    if (!status_.ok()) return false;
  }
}

}  // namespace vornel::engine
