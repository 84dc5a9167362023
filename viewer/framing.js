// Where to put a perspective camera so that a bounding sphere fits the view: pure math, shared by
// the initial framing of a model or landblock and the "Frame view" button.

// Share of free space kept around the framed sphere (1 = the sphere touches the view's edges).
export const FRAMING_MARGIN = 1.15;

// The half-angles (radians) of a perspective view: `fovDegrees` is the vertical field of view
// and `aspect` width / height; the horizontal half-angle follows from the same image plane.
export function halfAngles(fovDegrees, aspect) {
  const vertical = (fovDegrees * Math.PI) / 360;
  const horizontal = Math.atan(Math.tan(vertical) * aspect);
  return { vertical, horizontal };
}

// Distance from the sphere's centre at which a sphere of `radius` (grown by `margin`) fits inside
// both the vertical and the horizontal field of view. A sphere seen from distance d fills the
// half-angle asin(r / d), so d = r / sin(half-angle) of the narrower direction.
export function fitDistance(radius, fovDegrees, aspect, margin = FRAMING_MARGIN) {
  const { vertical, horizontal } = halfAngles(fovDegrees, aspect);
  return (radius * margin) / Math.sin(Math.min(vertical, horizontal));
}

// Distance from the box's centre, along the unit vector `toCamera` (from the centre towards the
// camera), at which every corner of the box lies inside the view with the margin: for a flat,
// wide box (a landblock's placements) much closer than its bounding sphere allows. `corners` are
// the box corners relative to its centre, `right` and `up` the camera's unit axes. A corner at
// sideways offset x and depth D + q·forward is inside when |x| <= tan(half-angle) / margin times
// its depth, which solves for D per corner; the largest D wins.
export function fitBoxDistance(corners, toCamera, right, up, fovDegrees, aspect, margin = FRAMING_MARGIN) {
  const { vertical, horizontal } = halfAngles(fovDegrees, aspect);
  const tanH = Math.tan(horizontal) / margin;
  const tanV = Math.tan(vertical) / margin;
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  let distance = 0;
  for (const q of corners) {
    const along = dot(q, toCamera);  // towards the camera: nearer by this much
    distance = Math.max(
      distance,
      Math.abs(dot(q, right)) / tanH + along,
      Math.abs(dot(q, up)) / tanV + along,
    );
  }
  return distance;
}
