/*
 * Draws a dock of tabs with ImGui and turns mouse input into at most one DockAction per drawing.
 * Free functions compute the boxes of split bars, tabs, bodies and drop zones; DockFrame draws
 * with them and hit-tests against the same results. While surfaces are drawn, it records each
 * one's hover state and each leaf's boxes, plus a tab being dragged, dropped, closed or ejected.
 * The caller begins a surface, draws its splits and leaves, ends it, and calls finish() after the
 * last one. Only then are the records complete enough to resolve a drop, and the model can change
 * without invalidating indices still in use.
 */
#include "platform/gui/dock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui_internal.h"
#include "platform/text_limits.h"

namespace tarnwick {

namespace {

constexpr ImGuiWindowFlags kMainFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
    // The shell clears to the window background already; painting it again costs a
    // software renderer a pass over the whole window every frame.
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
constexpr ImGuiWindowFlags kFloatingFlags =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse;

ImVec2 operator+(ImVec2 a, ImVec2 b) {
  return ImVec2(a.x + b.x, a.y + b.y);
}

// The window under the mouse belongs to the window being drawn (popups and
// other windows on top do not count).
bool current_window_hovered() {
  // Compares root windows because a leaf's body is a child window: with the mouse over a body,
  // HoveredWindow is that child, not the surface itself. Valid only between Begin and End of the
  // surface.
  const ImGuiContext& g = *GImGui;
  return g.HoveredWindow && g.CurrentWindow &&
         g.HoveredWindow->RootWindow == g.CurrentWindow->RootWindow;
}

// At least one pixel each way: InvisibleButton asserts on a zero size, and BeginChild reads zero
// or negative sizes as "use the remaining space", which would let a squeezed leaf spill over its
// neighbours.
ImVec2 size_of(DockBox box) {
  return ImVec2(std::max(1.0f, box.width()), std::max(1.0f, box.height()));
}

}  // namespace

// Needs a current ImGui frame, since the font size is read from it. Sizes are rounded to whole
// pixels to keep edges sharp: font 13 with a vertical frame padding of 3 gives tabs 19 high and a
// close button of round(11.7) = 12.
DockStyle DockStyle::from_current() {
  const ImGuiStyle& s = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  DockStyle d;
  d.separator_size = std::max(2.0f, std::round(s.ItemSpacing.x * 0.5f));
  d.tab_padding = ImVec2(s.FramePadding.x, s.FramePadding.y);
  d.tab_height = std::round(font + 2.0f * s.FramePadding.y);
  d.tab_gap = 1.0f;
  d.close_size = std::round(font * 0.9f);
  d.tab_min_width = font * 3.0f;
  d.tab_rounding = s.TabRounding;
  d.body_padding =
      ImVec2(std::round(s.WindowPadding.x * 0.5f), std::round(s.WindowPadding.y * 0.5f));
  d.floating_padding = ImVec2(2.0f, 2.0f);
  d.drag_threshold = ImGui::GetIO().MouseDragThreshold;
  d.bar_bg = ImGui::GetColorU32(ImGuiCol_MenuBarBg);
  d.tab = ImGui::GetColorU32(ImGuiCol_Tab);
  d.tab_hovered = ImGui::GetColorU32(ImGuiCol_TabHovered);
  d.tab_active = ImGui::GetColorU32(ImGuiCol_TabActive);
  d.tab_active_unfocused = ImGui::GetColorU32(ImGuiCol_TabUnfocusedActive);
  d.text = ImGui::GetColorU32(ImGuiCol_Text);
  d.close_hovered = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
  d.separator = ImGui::GetColorU32(ImGuiCol_Separator);
  d.separator_hovered = ImGui::GetColorU32(ImGuiCol_SeparatorHovered);
  d.separator_active = ImGui::GetColorU32(ImGuiCol_SeparatorActive);
  // The second argument scales the alpha, so the fill is a quarter as opaque as the border and the
  // content below stays readable.
  d.drop_fill = ImGui::GetColorU32(ImGuiCol_DragDropTarget, 0.25f);
  d.drop_border = ImGui::GetColorU32(ImGuiCol_DragDropTarget);
  return d;
}

// The fraction divides what is left after the bar, not the whole box. Width 204 from x = 0 with a
// bar of 4 and fraction 0.5: 200 available, cut at 100, so first is 0-100, the bar 100-104 and
// second 104-204. A box thinner than the bar yields a second box of negative width, which size_of
// later raises to one pixel.
DockSplitBoxes dock_split_boxes(DockBox box, bool horizontal, float fraction,
                                const DockStyle& style) {
  DockSplitBoxes out{box, box, box};
  if (horizontal) {
    const float avail = std::max(0.0f, box.width() - style.separator_size);
    const float cut = std::round(box.min.x + avail * fraction);
    out.first.max.x = cut;
    out.bar.min.x = cut;
    out.bar.max.x = cut + style.separator_size;
    out.second.min.x = cut + style.separator_size;
  } else {
    const float avail = std::max(0.0f, box.height() - style.separator_size);
    const float cut = std::round(box.min.y + avail * fraction);
    out.first.max.y = cut;
    out.bar.min.y = cut;
    out.bar.max.y = cut + style.separator_size;
    out.second.min.y = cut + style.separator_size;
  }
  return out;
}

// In a leaf shorter than a tab, the bar stops at the leaf's bottom edge and dock_body_box starts
// there, giving a body of zero height rather than a negative one.
DockBox dock_tab_bar_box(DockBox leaf, const DockStyle& style) {
  return DockBox{leaf.min, ImVec2(leaf.max.x, std::min(leaf.max.y, leaf.min.y + style.tab_height))};
}

DockBox dock_body_box(DockBox leaf, const DockStyle& style) {
  return DockBox{ImVec2(leaf.min.x, std::min(leaf.max.y, leaf.min.y + style.tab_height)), leaf.max};
}

std::vector<DockBox> dock_tab_boxes(DockBox bar, const std::vector<std::string>& titles,
                                    const DockStyle& style) {
  std::vector<float> widths;
  float total = 0.0f;
  for (const auto& title : titles) {
    // Must agree with dock_close_box, which sets the button half a padding in from the right edge.
    // What remains is one padding on either side of the text.
    const float w = ImGui::CalcTextSize(title.c_str()).x + 2.0f * style.tab_padding.x +
                    style.close_size + style.tab_padding.x * 0.5f;
    widths.push_back(std::round(w));
    total += widths.back();
  }
  const float gaps = style.tab_gap * static_cast<float>(titles.empty() ? 0 : titles.size() - 1);
  if (total + gaps > bar.width() && total > 0.0f) {
    // Shrink every tab alike; titles get clipped, the close buttons stay.
    const float scale = std::max(0.0f, bar.width() - gaps) / total;
    // Flooring keeps rounding from pushing the row past the bar. Three tabs of 120 in a bar of 300
    // with gaps of 1: scale 298/360, 99 each, 299 in all. The minimum width wins over the fit, so
    // many tabs can still overrun the bar; tab_bar clips them.
    for (float& w : widths) w = std::max(style.tab_min_width, std::floor(w * scale));
  }
  std::vector<DockBox> boxes;
  float x = bar.min.x;
  for (float w : widths) {
    boxes.push_back(DockBox{ImVec2(x, bar.min.y), ImVec2(x + w, bar.max.y)});
    x += w + style.tab_gap;
  }
  return boxes;
}

DockBox dock_close_box(DockBox tab, const DockStyle& style) {
  const float right = tab.max.x - style.tab_padding.x * 0.5f;
  const float top = std::round(tab.centre().y - style.close_size * 0.5f);
  return DockBox{ImVec2(right - style.close_size, top), ImVec2(right, top + style.close_size)};
}

// Works on the point's position as a share of the body. In a 200 by 100 body, the point (20, 20)
// has u = 0.1 and v = 0.2, so Left is nearest. A body without extent counts as 0.5 on that axis,
// avoiding a division by zero. Exact ties go to Left, then Right, then Top.
DockDropZone dock_drop_zone(DockBox body, ImVec2 point) {
  const float u = body.width() > 0.0f ? (point.x - body.min.x) / body.width() : 0.5f;
  const float v = body.height() > 0.0f ? (point.y - body.min.y) / body.height() : 0.5f;
  if (u >= 0.25f && u <= 0.75f && v >= 0.25f && v <= 0.75f) return DockDropZone::Centre;
  // In a corner the nearer edge wins.
  const float left = u, right = 1.0f - u, top = v, bottom = 1.0f - v;
  const float nearest = std::min({left, right, top, bottom});
  // Exact float comparison works here because nearest is a copy of one of these four values.
  if (nearest == left) return DockDropZone::Left;
  if (nearest == right) return DockDropZone::Right;
  if (nearest == top) return DockDropZone::Top;
  return DockDropZone::Bottom;
}

DockFrame::DockFrame() : style_(DockStyle::from_current()) {}

// Call after ImGui::Begin, as the hover test looks at the current window. An entry's position in
// surfaces_ serves as its SurfaceIndex, which is why the order of beginning surfaces matters.
void DockFrame::begin_surface_common(bool empty_tree, DockBox area) {
  surfaces_.push_back(SurfaceInfo{current_window_hovered(), empty_tree, area});
}

DockBox DockFrame::begin_main(ImVec2 pos, ImVec2 size, bool empty_tree) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##tw_dock_main", nullptr, kMainFlags);
  // Begin has already taken these values for this window. Popping them now keeps popups and child
  // windows inside from inheriting them; the count must match the pushes above.
  ImGui::PopStyleVar(3);
  const DockBox area{pos, pos + size};
  begin_surface_common(empty_tree, area);
  return area;
}

// Opens the window and writes its actual geometry back into rect. ImGui derives the window's
// identity only from "###" onwards, so the title can change with the active tab while position and
// focus stay with the same window.
DockBox DockFrame::begin_floating(std::uint64_t id, DockRect& rect, const std::string& title,
                                  bool empty_tree) {
  // The title is a tab's (names from the cluster): shown whole, with an identity of its own.
  const std::string name = label_text(title) + "###tw_dock_surface_" + std::to_string(id);
  // A rect with no usable size gets a default one; if either side is too small, both are replaced.
  if (rect.width < 1.0f || rect.height < 1.0f) {
    rect.width = 400.0f;
    rect.height = 300.0f;
  }
  // Applied only when the window appears. Forcing the position and size every frame would work
  // against the user's own moving and resizing.
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height), ImGuiCond_Appearing);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style_.floating_padding);
  ImGui::Begin(name.c_str(), nullptr, kFloatingFlags);
  ImGui::PopStyleVar();
  // The user moves and resizes the window; the model keeps what they chose.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  rect = DockRect{pos.x, pos.y, size.x, size.y};
  // The cursor now stands below the title bar and inside the padding, so the tree fills only the
  // content region.
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const DockBox area{min, min + ImVec2(std::max(0.0f, avail.x), std::max(0.0f, avail.y))};
  begin_surface_common(empty_tree, area);
  return area;
}

void DockFrame::end_surface() {
  ImGui::End();
}

// Draws the bar at the old fraction and returns a new one only while it is held. The caller stores
// it before laying out the children, so they follow the mouse in the same drawing.
std::optional<float> DockFrame::split_bar(NodeIndex n, DockBox box, bool horizontal,
                                          float fraction) {
  const DockBox bar = dock_split_boxes(box, horizontal, fraction, style_).bar;
  ImGui::PushID("split");
  ImGui::PushID(static_cast<int>(n));
  ImGui::SetCursorScreenPos(bar.min);
  ImGui::InvisibleButton("##bar", size_of(bar));
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  ImGui::PopID();
  ImGui::PopID();
  if (hovered || active) {
    ImGui::SetMouseCursor(horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
  }
  const ImU32 colour = active    ? style_.separator_active
                       : hovered ? style_.separator_hovered
                                 : style_.separator;
  ImGui::GetWindowDrawList()->AddRectFilled(bar.min, bar.max, colour);
  // A threshold of zero makes the bar follow from the press on, without the usual dead zone.
  if (!active || !ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) return std::nullopt;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const float avail = (horizontal ? box.width() : box.height()) - style_.separator_size;
  if (avail <= 0.0f) return std::nullopt;
  const float offset = horizontal ? mouse.x - box.min.x : mouse.y - box.min.y;
  // Subtracting half the bar keeps its middle under the mouse. With a box 204 wide, a bar of 4 and
  // the mouse 52 in: (52 - 2) / 200 = 0.25. The clamp keeps both sides at or above min_fraction.
  return std::clamp((offset - style_.separator_size * 0.5f) / avail, style_.min_fraction,
                    1.0f - style_.min_fraction);
}

// Draws and hit-tests the tabs of one leaf, and records its boxes for drop_target. Needs a begun
// surface, since the last entry of surfaces_ is taken as the current one. Activation and focus are
// only reported; the caller applies them to the model.
DockFrame::LeafEvents DockFrame::tab_bar(NodeIndex n, DockBox leaf,
                                         const std::vector<std::string>& titles, std::size_t active,
                                         bool focused) {
  LeafEvents events;
  const SurfaceIndex s = surfaces_.size() - 1;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const DockBox bar = dock_tab_bar_box(leaf, style_);
  draw->AddRectFilled(bar.min, bar.max, style_.bar_bg);
  LeafInfo info{{s, n}, leaf, bar, dock_tab_boxes(bar, titles, style_)};
  draw->PushClipRect(bar.min, bar.max, true);
  ImGui::PushID(static_cast<int>(n));
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const TabLocation here{s, n, i};
    const DockBox tab = info.tabs[i];
    const DockBox close = dock_close_box(tab, style_);
    ImGui::PushID(static_cast<int>(i));

    ImGui::SetCursorScreenPos(tab.min);
    // Ends where the close button starts, so pressing the cross does not also activate the tab.
    // Both mouse buttons are accepted, so a right press activates the tab as well as leading to
    // its menu.
    ImGui::InvisibleButton("##tab", ImVec2(std::max(1.0f, close.min.x - tab.min.x), tab.height()),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemActivated()) {
      events.activate = i;
      events.focus = true;
    }
    // The item stays active while the button is held, even once the mouse has left the tab, so
    // this sets dragging_ again in every drawing of the drag.
    if (ImGui::IsItemActive() &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left, style_.drag_threshold)) {
      dragging_ = here;
      dragged_title_ = titles[i];
    }
    // On release the item is no longer active, so the drop is caught here instead. The distance
    // check tells a drop from a plain click; ImGui stores the largest distance squared, so a
    // threshold of 6 is compared as 36.
    if (ImGui::IsItemDeactivated() && ImGui::GetIO().MouseReleased[ImGuiMouseButton_Left] &&
        ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >=
            style_.drag_threshold * style_.drag_threshold) {
      dropped_ = here;
    }
    // Attaches to the last submitted item, so it has to stay between the tab's button and the
    // close button.
    if (ImGui::BeginPopupContextItem("##tab_menu")) {
      if (ImGui::MenuItem("Close")) requested_ = DockAction{DockAction::Kind::Close, here};
      if (ImGui::MenuItem("Eject")) {
        requested_ = DockAction{DockAction::Kind::Eject, here};
        requested_.rect = eject_rect(leaf);
      }
      ImGui::EndPopup();
    }

    ImGui::SetCursorScreenPos(close.min);
    if (ImGui::InvisibleButton("##close", size_of(close))) {
      requested_ = DockAction{DockAction::Kind::Close, here};
    }
    const bool close_hovered = ImGui::IsItemHovered();
    hovered = hovered || close_hovered;
    ImGui::PopID();

    const ImU32 fill = i == active ? (focused ? style_.tab_active : style_.tab_active_unfocused)
                       : hovered   ? style_.tab_hovered
                                   : style_.tab;
    draw->AddRectFilled(tab.min, tab.max, fill, style_.tab_rounding, ImDrawFlags_RoundCornersTop);
    const ImVec4 clip(tab.min.x + style_.tab_padding.x * 0.5f, tab.min.y, close.min.x, tab.max.y);
    const ImVec2 text_pos(tab.min.x + style_.tab_padding.x,
                          std::round(tab.centre().y - ImGui::GetFontSize() * 0.5f));
    // The null font and zero size select the current ones. The clip rectangle cuts a long title
    // off at the close button.
    draw->AddText(nullptr, 0.0f, text_pos, style_.text, titles[i].c_str(), nullptr, 0.0f, &clip);
    if (close_hovered)
      draw->AddCircleFilled(close.centre(), style_.close_size * 0.5f, style_.close_hovered);
    const float arm = style_.close_size * 0.25f;
    const ImVec2 c = close.centre();
    draw->AddLine(ImVec2(c.x - arm, c.y - arm), ImVec2(c.x + arm, c.y + arm), style_.text);
    draw->AddLine(ImVec2(c.x + arm, c.y - arm), ImVec2(c.x - arm, c.y + arm), style_.text);
  }
  ImGui::PopID();
  draw->PopClipRect();
  leaves_.push_back(std::move(info));
  return events;
}

// The pushed ID and the child stay open until end_body. ImGui requires EndChild even when
// BeginChild returns false, so body_begun_ is set whatever the visibility.
bool DockFrame::begin_body(NodeIndex n, std::size_t active, DockBox leaf) {
  const DockBox body = dock_body_box(leaf, style_);
  ImGui::PushID(static_cast<int>(n));
  ImGui::SetCursorScreenPos(body.min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, style_.body_padding);
  // One child per tab position, so each keeps its own scroll offsets.
  const bool visible = ImGui::BeginChild(
      ImGui::GetCurrentWindow()->GetID(static_cast<int>(active)), size_of(body), false,
      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  body_begun_ = true;
  return visible;
}

// Tests the click against the whole leaf, tab bar included. The surface's hover flag excludes
// clicks that land in a popup or another window lying over the leaf.
bool DockFrame::end_body(DockBox leaf) {
  if (body_begun_) {
    ImGui::EndChild();
    ImGui::PopID();
    body_begun_ = false;
  }
  const ImGuiIO& io = ImGui::GetIO();
  const bool clicked =
      io.MouseClicked[ImGuiMouseButton_Left] || io.MouseClicked[ImGuiMouseButton_Right];
  return clicked && surfaces_.back().hovered && leaf.contains(io.MousePos);
}

// Offsets the new window from the leaf and limits its size: a leaf of 1200 by 100 gives 900 by
// 160.
DockRect DockFrame::eject_rect(DockBox leaf) const {
  const float w = std::clamp(leaf.width(), 240.0f, 900.0f);
  const float h = std::clamp(leaf.height(), 160.0f, 700.0f);
  return DockRect{leaf.min.x + 24.0f, leaf.min.y + 24.0f, w, h};
}

// Narrows down from surface to leaf to tab bar or body zone. An empty result means that dropping
// here does nothing.
std::optional<DockFrame::DropTarget> DockFrame::drop_target(TabLocation dragged) const {
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const SurfaceInfo* surface = nullptr;
  SurfaceIndex s = 0;
  for (; s < surfaces_.size(); ++s) {
    if (surfaces_[s].hovered) {
      surface = &surfaces_[s];
      break;
    }
  }
  DropTarget target;
  target.action.tab = dragged;
  if (!surface) {
    // Dropped outside every dock window: the tab gets a window of its own.
    if (ImGui::GetCurrentContext()->HoveredWindow) return std::nullopt;
    target.action.kind = DockAction::Kind::Eject;
    target.action.rect = DockRect{mouse.x - 40.0f, mouse.y - 10.0f, 400.0f, 300.0f};
    return target;
  }
  // An empty tree has drawn no leaf to aim at, so the whole area stands for its root node.
  if (surface->empty_tree) {
    target.action.kind = DockAction::Kind::Move;
    target.action.target = NodeLocation{s, 0};
    target.highlight = surface->area;
    return target;
  }
  const LeafInfo* leaf = nullptr;
  for (const auto& l : leaves_) {
    if (l.at.surface == s && l.box.contains(mouse)) leaf = &l;
  }
  // No leaf contains the mouse when it is over a split bar, for example.
  if (!leaf) return std::nullopt;
  const bool same_leaf = leaf->at == dragged.node_location();
  target.action.target = leaf->at;
  // Inserts before the first tab whose centre is not left of the mouse. With centres at 50, 150
  // and 250 and the mouse at 160, index is 2; if tab 0 of this leaf is the one dragged, it becomes
  // 1. The mark's x is taken before that correction, because the dragged tab is still drawn in its
  // old place.
  if (leaf->bar.contains(mouse)) {
    std::size_t index = 0;
    while (index < leaf->tabs.size() && leaf->tabs[index].centre().x < mouse.x) ++index;
    const float x = index < leaf->tabs.size() ? leaf->tabs[index].min.x
                    : leaf->tabs.empty()      ? leaf->bar.min.x
                                              : leaf->tabs.back().max.x;
    // Within one leaf the dragged tab leaves its old place first.
    if (same_leaf && index > dragged.tab) --index;
    target.action.kind = DockAction::Kind::Move;
    target.action.index = index;
    target.highlight =
        DockBox{ImVec2(x - 1.0f, leaf->bar.min.y), ImVec2(x + 1.0f, leaf->bar.max.y)};
    target.line = true;
    return target;
  }
  const DockBox body = dock_body_box(leaf->box, style_);
  const DockDropZone zone = dock_drop_zone(body, mouse);
  if (zone == DockDropZone::Centre) {
    if (same_leaf) return std::nullopt;
    target.action.kind = DockAction::Kind::Move;
    target.highlight = body;
    return target;
  }
  // Splitting a leaf with its only tab would leave nothing for the other half.
  if (same_leaf && leaf->tabs.size() < 2) return std::nullopt;
  target.action.kind = DockAction::Kind::Split;
  target.highlight = leaf->box;
  // Half the leaf previews the even split that the caller applies, ignoring the width of the bar.
  const ImVec2 half(leaf->box.width() * 0.5f, leaf->box.height() * 0.5f);
  switch (zone) {
    case DockDropZone::Left:
      target.action.side = SplitSide::Left;
      target.highlight.max.x = leaf->box.min.x + half.x;
      break;
    case DockDropZone::Right:
      target.action.side = SplitSide::Right;
      target.highlight.min.x = leaf->box.max.x - half.x;
      break;
    case DockDropZone::Top:
      target.action.side = SplitSide::Above;
      target.highlight.max.y = leaf->box.min.y + half.y;
      break;
    case DockDropZone::Bottom:
      target.action.side = SplitSide::Below;
      target.highlight.min.y = leaf->box.max.y - half.y;
      break;
    // Handled by the return above; listed so that the switch covers every zone.
    case DockDropZone::Centre:
      break;
  }
  return target;
}

// Call once, after the last surface has ended. An explicit close or eject request wins over a
// drop, and a drop over a drag in progress. A drag only draws its preview and yields no action.
DockAction DockFrame::finish() {
  if (requested_.kind != DockAction::Kind::None) return requested_;
  if (dropped_) {
    if (auto target = drop_target(*dropped_)) return target->action;
    return {};
  }
  if (dragging_) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(dragged_title_.c_str());
    ImGui::EndTooltip();
    if (auto target = drop_target(*dragging_)) {
      // An eject has no area in any surface to highlight, so only the tooltip shows.
      if (target->action.kind != DockAction::Kind::Eject) {
        // The foreground list is painted over all windows, so the overlay also shows on floating
        // surfaces.
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        if (target->line) {
          draw->AddRectFilled(target->highlight.min, target->highlight.max, style_.drop_border);
        } else {
          draw->AddRectFilled(target->highlight.min, target->highlight.max, style_.drop_fill);
          draw->AddRect(target->highlight.min, target->highlight.max, style_.drop_border, 0.0f, 0,
                        2.0f);
        }
      }
    }
  }
  return {};
}

}  // namespace tarnwick
