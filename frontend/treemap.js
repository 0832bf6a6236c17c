// Treemap drawing for the Map tab.
//
// Placeholder: the map is drawn in a later change. `draw(host, root, key,
// hooks)` only empties the drawing area for now, so the controller can
// already hand it a model.
'use strict';

var Treemap = {
  draw(host) {
    if (host) host.textContent = '';
  },
};

if (typeof module !== 'undefined') module.exports = Treemap;
