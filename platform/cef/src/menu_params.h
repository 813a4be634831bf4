// The facts of one context menu, as both back ends hand them to the browser.
#pragma once

#include <string>
#include <utility>

#include "object.h"
#include "text.h"

namespace kelvarin::cef {

// Carries what was under the pointer when a context menu was asked for to a client, in CEF's own
// form. A back end fills a MenuFacts and moves it into ContextMenuParams, whose slots read it back
// through from(). Numbers and flags are returned by value, while each text is a new user-free
// string that the caller must free.
struct MenuFacts {
  int x = 0, y = 0;  // view coordinates
  std::string link, source, page, frame, selection;
  cef_context_menu_media_type_t media = CM_MEDIATYPE_NONE;
  bool editable = false;
};

struct ContextMenuParams : LayerObject<cef_context_menu_params_t, ContextMenuParams> {
  MenuFacts f;
  // The lambdas capture nothing, since a C function pointer has no room for state.
  explicit ContextMenuParams(MenuFacts facts) : f(std::move(facts)) {
    cef.get_xcoord = [](cef_context_menu_params_t* s) { return from(s)->f.x; };
    cef.get_ycoord = [](cef_context_menu_params_t* s) { return from(s)->f.y; };
    cef.get_link_url = [](cef_context_menu_params_t* s) { return make_userfree(from(s)->f.link); };
    cef.get_source_url = [](cef_context_menu_params_t* s) { return make_userfree(from(s)->f.source); };
    cef.get_page_url = [](cef_context_menu_params_t* s) { return make_userfree(from(s)->f.page); };
    cef.get_frame_url = [](cef_context_menu_params_t* s) { return make_userfree(from(s)->f.frame); };
    cef.get_media_type = [](cef_context_menu_params_t* s) { return from(s)->f.media; };
    cef.get_selection_text = [](cef_context_menu_params_t* s) { return make_userfree(from(s)->f.selection); };
    cef.is_editable = [](cef_context_menu_params_t* s) { return from(s)->f.editable ? 1 : 0; };
  }
};

}  // namespace kelvarin::cef
