// Who provides a service, read from data that names it.
import { isObj } from "./read";

export interface ProviderIdentity {
  name: string;
  domain: string;
}

/** A service's identity from a domain text or {name, domain}; none when either does not hold up. */
export function providerIdentity(provider: unknown): ProviderIdentity | undefined {
  const rawDomain = typeof provider === "string" ? provider : isObj(provider) && typeof provider.domain === "string" ? provider.domain : undefined;
  if (rawDomain === undefined) return undefined;
  let domain = rawDomain.trim().toLowerCase().replace(/^[a-z][a-z0-9+.-]*:\/\//, "");
  domain = domain.split("/")[0]!;
  if (domain.includes("@") || domain.includes(":")) return undefined;
  domain = domain.replace(/\.$/, "");
  if (!/^([a-z0-9]([a-z0-9-]*[a-z0-9])?\.)+[a-z0-9]([a-z0-9-]*[a-z0-9])?$/.test(domain)) return undefined;
  const rawName = isObj(provider) && typeof provider.name === "string" ? provider.name.trim() : domain;
  if (rawName === "") return undefined;
  return { name: rawName.slice(0, 64), domain };
}
