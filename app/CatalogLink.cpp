#include "app/CatalogLink.h"

// Will call catalog::Start (the catalog worker) and LoadRatings (the ratings request).
void StartCatalogServices() {}

// Will copy catalog::Snapshot into the catalog screen's full list and ApplyFilter when
// catalog::Poll reports a change.
void TakeOverCatalog() {}

// Will walk the downloads map in key order, removing finished entries and setting the status
// line "Download failed: " + error + "." for the selected game unless the error is "cancelled".
void SweepDownloads() {}

// Will call PumpImages, which uploads the decoded covers.
void PumpCoverImages() {}
