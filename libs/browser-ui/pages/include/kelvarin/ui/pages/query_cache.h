// Rows a page read from the profile database, kept with what they were
// read for: a frame whose inputs and database are as before draws them
// without querying again. UI thread only, like the database connection.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "kelvarin/core/profile_database.h"

namespace kelvarin::ui {

template <class Key, class Row>
class CachedQuery {
 public:
  // The rows of `query()` for `key`; queried again only when the key or
  // the database stamp moved. A failure gives an empty list this frame and
  // is tried again in the next.
  template <class Query>
  const std::vector<Row>& rows(core::ProfileDatabase& db, const Key& key, Query&& query) {
    auto stamp = core::database_stamp(db);
    if (stamp && key_ && *key_ == key && stamp_ == *stamp && connection_ == db.connection()) return rows_;
    key_.reset();
    auto found = std::forward<Query>(query)();
    if (!stamp || !found) {
      rows_.clear();
      return rows_;
    }
    rows_ = std::move(*found);
    key_ = key;
    stamp_ = *stamp;
    connection_ = db.connection();
    return rows_;
  }

 private:
  std::optional<Key> key_;
  core::DatabaseStamp stamp_;
  const void* connection_ = nullptr;
  std::vector<Row> rows_;
};

}  // namespace kelvarin::ui
