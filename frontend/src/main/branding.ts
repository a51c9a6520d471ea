// Texts the game's content may replace; an empty text counts as absent.
export const brandingDefaults = {
  studio: "Palvenstra Games",
  welcomeTitle: "Hi! Let’s get you into the city.",
  welcomeBody:
    "Run a shop, dress up and hang out with friends in a cozy city that’s always awake. Setup takes under a minute.",
};

export interface BrandingContent {
  studio?: string | null;
  hideStudio?: boolean | null;
  welcomeTitle?: string | null;
  welcomeBody?: string | null;
}

export interface BrandingText {
  studio: string;
  welcomeTitle: string;
  welcomeBody: string;
}

const present = (text: string | null | undefined) => (text ? text : undefined);

export function brandingText(game: { content?: BrandingContent | null } | null | undefined): BrandingText {
  const content = game?.content ?? {};
  return {
    studio: content.hideStudio === true ? "" : present(content.studio) ?? brandingDefaults.studio,
    welcomeTitle: present(content.welcomeTitle) ?? brandingDefaults.welcomeTitle,
    welcomeBody: present(content.welcomeBody) ?? brandingDefaults.welcomeBody,
  };
}
