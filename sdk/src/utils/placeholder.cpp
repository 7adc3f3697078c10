// placeholder, removed once the utilities land
