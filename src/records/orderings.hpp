#pragma once
// The fixed orders of record lists. Each is a stable sort by one comparison; NaN keys make neither record go
// first and can never break the sort.
#include <string>
#include <vector>

#include "records/stable_sort.hpp"

namespace dk {

// Fitting rows first, best score first among them; the others by params_b, smallest first.
template <class Row>
void sort_model_fit_rows(std::vector<Row>& rows) {
  stable_sort_by(rows, [](const Row& a, const Row& b) {
    if (a.fits != b.fits) return a.fits;
    if (a.fits) return a.score > b.score;
    return a.params_b < b.params_b;
  });
}

// Newest (largest time) first.
template <class Event>
void sort_events_newest_first(std::vector<Event>& events) {
  stable_sort_by(events, [](const Event& a, const Event& b) { return a.time > b.time; });
}

// Recorded book columns, oldest (smallest t) first.
template <class Column>
void sort_book_columns(std::vector<Column>& columns) {
  stable_sort_by(columns, [](const Column& a, const Column& b) { return a.t < b.t; });
}

// Models with GGUF files first, then most downloads first.
template <class Model>
void sort_hub_models(std::vector<Model>& models) {
  stable_sort_by(models, [](const Model& a, const Model& b) {
    if (a.gguf != b.gguf) return a.gguf;
    return a.downloads > b.downloads;
  });
}

// Oldest bar first.
template <class Bar>
void sort_bars_by_time(std::vector<Bar>& bars) {
  stable_sort_by(bars, [](const Bar& a, const Bar& b) { return a.time < b.time; });
}

// Longest root (in bytes) first, so the longest matching root wins when trades are mapped back.
template <class Root>
void sort_symbol_roots_longest_first(std::vector<Root>& roots) {
  stable_sort_by(roots, [](const Root& a, const Root& b) { return a.root.size() > b.root.size(); });
}

}  // namespace dk
