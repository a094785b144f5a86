#pragma once
// Freeing a tree whose nodes keep their children in a std::vector, one node at a
// time: the nesting a stream or a caller chooses never becomes call depth.

#include <utility>
#include <vector>

namespace velmir::io::detail {

// Empties `children`, destroying every descendant with its own children already
// taken away. `children_of(node)` gives a node's child vector, or null for a leaf.
template <class Node, class ChildrenOf>
void tear_down(std::vector<Node>& children, ChildrenOf children_of) {
  if (children.empty()) return;
  std::vector<Node> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    if (std::vector<Node>* grand = children_of(node)) {
      for (Node& child : *grand) pending.push_back(std::move(child));
      grand->clear();
    }
  }
}

}  // namespace velmir::io::detail
