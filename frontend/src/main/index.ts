// What the main window's screens share, besides the rail.
export { api, mainEvents } from "./api";
export { errorText } from "./errorText";
export { openWebLink } from "./openWebLink";
export { Icon, iconNames } from "./Icon";
export type { IconName, IconProps } from "./Icon";
export { artStyle } from "./artStyle";
export { brandingText, brandingDefaults } from "./branding";
